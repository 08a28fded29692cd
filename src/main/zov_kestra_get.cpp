// zov-kestra-get: probes an address, makes a project of it in the program
// folder's store, downloads it with the four slots and joins the packs, showing
// one progress line. Exit status: 0 when the finished file is in place, 1 when
// the download paused (Ctrl-C, or the network kept failing: run it again), 2 for
// a probe failure or bad arguments, 3 when the program folder is busy, 4 when a
// file could not be written here or the disk has too little room for it, 5 when
// the file on the server changed or disappeared (--restart starts it over), 6 when an HTTPS server's certificate was refused during the
// download (a refusal at the probe is a probe failure, 2).
#include "core/folders.h"
#include "core/program_folder.h"
#include "core/text_file.h"
#include "core/winsock.h"
#include "core/settings.h"
#include "core/termination_signals.h"
#include "view/failure_text.h"
#include "view/formatters.h"
#include "view/download_view.h"
#include "engine/cookie_file.h"
#include "engine/download_manager.h"
#include "engine/url_helpers.h"
#include "engine/url_probe.h"
#include "engine/warm_connections.h"
#include "projects/owned_files.h"
#include "projects/project_file.h"
#include "projects/request_headers.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {
enum ExitCode { Done = 0, Paused = 1, Refused = 2, Busy = 3, CannotWrite = 4, ServerChanged = 5, Insecure = 6 };

void say(const QString &text)
{
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    fprintf(stderr, "%s\n", qPrintable(lines));
    fflush(stderr);
}

class Progress
{
public:
    explicit Progress(bool terminal) : m_terminal(terminal) {}

    void show(const DownloadStatus &st, bool last = false)
    {
        const qint64 total = st.fileSize;
        const qint64 have = last ? total : qMin(st.received, total);
        const int pct = total > 0 ? int(roundHalfAway(100.0 * have / total)) : 100;
        // A finished project's figures are back at rest: its last line keeps
        // the speed shown before.
        QString tail;
        if (last) {
            tail = m_speed + QStringLiteral(" 00:00:00 left");
        } else if (const int r = st.retryingSlot(); r >= 0 && st.speedNow == 0) {
            // Nothing comes and a connection waits to be tried again: say so
            // rather than show a frozen speed.
            const DownloadStatus::Slot &slot = st.perSlot[r];
            tail = slot.serverWait ? QStringLiteral("server busy, retrying in %1 s").arg(slot.retryInSeconds)
                                   : QStringLiteral("retrying in %1 s (attempt %2 of %3)")
                                         .arg(slot.retryInSeconds).arg(slot.attempt).arg(DownloadStatus::MaxAttempts);
        } else {
            m_speed = Format_Vitesse(st.speedNow);
            tail = m_speed;
            if (total >= 0)
                tail += QLatin1Char(' ') + (st.secondsLeft >= 0 ? Format_Temps(st.secondsLeft) : QStringLiteral("--:--:--"))
                        + QStringLiteral(" left");
        }
        // A file of unknown size tells its bytes and speed, no share of a whole.
        const QString line = total < 0 ? QStringLiteral("%1 received, %2").arg(Format_Taille(st.received), tail)
                                       : QStringLiteral("%1% %2 of %3 %4").arg(pct, 3).arg(Format_Taille(have), Format_Taille(total), tail);
        if (m_terminal) {
            fprintf(stdout, "\r%-78s", qPrintable(line));
            if (last)
                fputc('\n', stdout);
        } else if (last || pct / 10 != m_lastDecile) {
            fprintf(stdout, "%s\n", qPrintable(line));
            m_lastDecile = pct / 10;
        }
        fflush(stdout);
    }

private:
    bool m_terminal;
    QString m_speed = Format_Vitesse(0);
    int m_lastDecile = -1;
};
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zov-kestra-get"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZK_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Downloads one file over four connections and exits when it is complete.\n"
        "Ctrl-C pauses the download; run the same command again to resume it.\n"
        "\n"
        "Projects are kept in $ZOV_KESTRA_HOME, else in $XDG_DATA_HOME/zov-kestra-download\n"
        "(~/.local/share/zov-kestra-download), the folder the desktop program uses.\n"
        "\n"
        "Exit status: 0 done, 1 paused (run again), 2 refused address, file refused\n"
        "by the server (401, 403) or bad arguments,\n"
        "3 another copy works on the same projects, 4 a file could not be written\n"
        "or the disk has too little room, 5 the file on the server changed or\n"
        "disappeared (--restart downloads the new file from the start).\n"
        "\n"
        "A server that asks for a user name and password gets them from the address\n"
        "(http://user:password@host/path) or from --user; they are kept beside the\n"
        "project in a file only you can read.\n"
        "\n"
        "HTTP and HTTPS go through the proxy of --proxy, else of the \"Proxy\" setting,\n"
        "else of the environment as curl reads it: https_proxy (HTTPS_PROXY) for https,\n"
        "http_proxy for http, then all_proxy (ALL_PROXY); no_proxy (NO_PROXY) lists the\n"
        "servers reached directly (names with their subdomains, addresses, networks\n"
        "such as 10.0.0.0/8, \"name:port\", or \"*\" for all; loopback is not exempt by\n"
        "itself). Only HTTP proxies are understood (HTTPS goes through them by CONNECT);\n"
        "FTP always goes directly.\n"
        "\n"
        "A site that wants its cookies, the page the link was on or a browser's user\n"
        "agent gets them from --load-cookies, --referer, --user-agent and --header.\n"
        "They go only to the server of the address (not to another one a redirection\n"
        "leads to), are kept beside the project in a file only you can read, and are\n"
        "sent again when the download resumes; given again, they replace the kept ones."));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption destOpt(QStringLiteral("dest"),
                               QStringLiteral("Folder that receives the file (default: the FilePath option, else ~/Downloads)."),
                               QStringLiteral("DIR"));
    QCommandLineOption packOpt(QStringLiteral("pack-size"), QStringLiteral("Pack size in bytes."),
                               QStringLiteral("BYTES"));
    QCommandLineOption caOpt(QStringLiteral("ca-certificate"),
                             QStringLiteral("Also trust the certificate authorities of this PEM file for HTTPS."),
                             QStringLiteral("FILE"));
    QCommandLineOption restartOpt(QStringLiteral("restart"),
                                  QStringLiteral("Start the address's download over from byte 0, keeping nothing of an earlier one "
                                                 "(after the file on the server changed)."));
    QCommandLineOption userOpt(QStringLiteral("user"),
                               QStringLiteral("User name and password for the server (HTTP and HTTPS: Basic authentication; "
                                              "FTP: the log-in), in place of any the address gives."),
                               QStringLiteral("USER:PASSWORD"));
    QCommandLineOption proxyOpt(QStringLiteral("proxy"),
                                QStringLiteral("Proxy for HTTP and HTTPS, in place of the \"Proxy\" setting and the environment: "
                                               "http://[user:password@]host[:port] (port 1080 by default), or \"none\"."),
                                QStringLiteral("ADDRESS"));
    QCommandLineOption headerOpt(QStringLiteral("header"),
                                 QStringLiteral("One more header line for every request to the server (repeatable), in place of "
                                                "the program's own of that name; \"Name:\" with no value sends none of that name."),
                                 QStringLiteral("NAME: VALUE"));
    QCommandLineOption agentOpt(QStringLiteral("user-agent"),
                                QStringLiteral("The User-Agent the requests carry (default: the UserAgent option, else "
                                               "ZOV-Kestra-Download/2.0)."),
                                QStringLiteral("TEXT"));
    QCommandLineOption refererOpt(QStringLiteral("referer"), QStringLiteral("The page the link was on, sent as Referer."),
                                  QStringLiteral("URL"));
    QCommandLineOption cookiesOpt(QStringLiteral("load-cookies"),
                                  QStringLiteral("Send the cookies of this file (Netscape format, as curl -c, wget --save-cookies "
                                                 "and the browsers' cookie export write it) whose domain and path match the address; "
                                                 "secure ones over https only, expired ones never."),
                                  QStringLiteral("FILE"));
    parser.addOption(destOpt);
    parser.addOption(proxyOpt);
    parser.addOption(userOpt);
    parser.addOption(headerOpt);
    parser.addOption(agentOpt);
    parser.addOption(refererOpt);
    parser.addOption(cookiesOpt);
    parser.addOption(restartOpt);
    parser.addOption(packOpt);
    parser.addOption(caOpt);
    parser.addPositionalArgument(QStringLiteral("URL"), QStringLiteral("http://, https:// or ftp://host/path/file"));
    parser.process(app);
    if (parser.positionalArguments().size() != 1) {
        say(QStringLiteral("usage: zov-kestra-get [--dest DIR] [--pack-size BYTES] [--ca-certificate FILE] [--user USER:PASSWORD] "
                           "[--header \"NAME: VALUE\"]... [--user-agent TEXT] [--referer URL] [--load-cookies FILE] "
                           "[--proxy ADDRESS] [--restart] URL"));
        return 2;
    }
    QString dest;
    if (parser.isSet(destOpt)) {
        dest = QDir(parser.value(destOpt)).absolutePath();
        if (!dest.endsWith(QLatin1Char('/')))
            dest += QLatin1Char('/');
    }
    qint64 packSize = 0;
    if (parser.isSet(packOpt)) {
        bool ok = false;
        packSize = parser.value(packOpt).toLongLong(&ok);
        if (!ok || packSize <= 0) {
            say(QStringLiteral("--pack-size wants a whole number of bytes above 0"));
            return 2;
        }
    }

    // --user takes the place of any login the address gives.
    QString typed = parser.positionalArguments().first();
    if (parser.isSet(userOpt)) {
        const QString login = parser.value(userOpt);
        const qsizetype colon = login.indexOf(QLatin1Char(':'));
        typed = withLogin(typed, colon < 0 ? loginText(login, QString()) : loginText(login.left(colon), login.mid(colon + 1)));
    }

    if (parser.isSet(proxyOpt))
        ProxyChoice::setOverride(parser.value(proxyOpt));
    // The lines the user adds: --header first, then the options that name one
    // header (they win over a --header of the same name), then the cookies.
    RequestHeaders headers;
    QString headerError;
    bool headersOk = true;
    for (const QString &line : parser.values(headerOpt))
        headersOk = headersOk && headers.add(line.toUtf8(), &headerError);
    if (headersOk && parser.isSet(agentOpt))
        headersOk = headers.add("User-Agent", parser.value(agentOpt).toUtf8(), &headerError);
    if (headersOk && parser.isSet(refererOpt))
        headersOk = headers.add("Referer", parser.value(refererOpt).toUtf8(), &headerError);
    if (headersOk && parser.isSet(cookiesOpt)) {
        const QString file = parser.value(cookiesOpt);
        bool read = false;
        const QByteArray cookies = CookieFile::headerFromFile(file, typed, &read);
        if (!read) {
            say(QStringLiteral("The cookie file %1 cannot be read.").arg(file));
            return Refused;
        }
        if (!cookies.isEmpty())
            headersOk = headers.add("Cookie", cookies, &headerError);
    }
    if (!headersOk) {
        say(headerError);
        return Refused;
    }

    // A file of authorities that cannot be used stops here, before anything is written.
    QString caError;
    if (parser.isSet(caOpt) && !Winsock::setAuthorityFile(parser.value(caOpt), &caError)) {
        say(caError);
        return Refused;
    }

    // The desktop program and this one never work on one program folder at once.
    QString folderFailure;
    if (!Folders::make(ProgramFolder::projectsDir(), &folderFailure)) {
        say(QStringLiteral("Cannot write in the program folder %1.").arg(folderFailure));
        return CannotWrite;
    }
    QLockFile folderLock(ProgramFolder::lockPath());
    folderLock.setStaleLockTime(0);
    if (!folderLock.tryLock(0)) {
        if (folderLock.error() == QLockFile::LockFailedError) {
            say(QStringLiteral("Another ZOV Kestra Download is working on %1.").arg(ProgramFolder::path()));
            return Busy;
        }
        // The lock file itself cannot be written: say why, in the system's words.
        if (!TextFile::write(ProgramFolder::projectsDir() + QStringLiteral(".write-test"), {}, &folderFailure))
            say(QStringLiteral("Cannot write in the program folder %1.").arg(folderFailure));
        else
            say(QStringLiteral("Cannot write in the program folder %1: cannot create the lock file.").arg(ProgramFolder::path()));
        QFile::remove(ProgramFolder::projectsDir() + QStringLiteral(".write-test"));
        return CannotWrite;
    }

    DownloadManager engine;
    // The speed graphs' snapshots and the statistics file are written as
    // the window writes them.
    DownloadView view;
    view.follow(engine);
    ProjectQueue &queue = engine.queue();
    // This front end starts its one project itself: the queue takes none.
    queue.hold();
    // Named on the command line, the file takes the place of the setting's.
    if (parser.isSet(caOpt))
        Winsock::setAuthorityFile(parser.value(caOpt));
    queue.load();
    UrlProbe &probe = engine.probe();
    const bool terminal = ::isatty(STDOUT_FILENO);
    Progress progress(terminal);
    int exitCode = 1;
    bool interrupted = false;
    bool saved = false;
    const bool restart = parser.isSet(restartOpt);
    const auto sayRestart = [] {
        say(QStringLiteral("Run the same command with --restart to download the new file from the start."));
    };

    // The program ends from the event loop: an end decided before the loop
    // runs (a signal handled while the engine starts) still takes effect.
    const auto finish = [](int code) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [code] { QCoreApplication::exit(code); },
                                  Qt::QueuedConnection);
    };

    // Ctrl-C and SIGTERM stop the download the way closing the desktop
    // program does: what is stored stays, and the same command resumes it.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::requested, &app, [&] {
        // A signal that comes while the file is put in place is handled once
        // it is there: the download is finished, not stopped.
        if (saved)
            return;
        interrupted = true;
        const bool running = engine.isDownloading();
        const DownloadStatus at = engine.status();
        engine.shutdown();
        if (terminal)
            fputc('\n', stdout);
        fflush(stdout);
        if (running && at.fileSize < 0) {
            say(QStringLiteral("Stopped at %1 of a file of unknown size. Run the same command again to download it again from its start.")
                    .arg(Format_Taille(at.received)));
        } else if (running) {
            const qint64 total = at.fileSize;
            const qint64 have = qMin(at.received, total);
            say(QStringLiteral("Stopped at %1 of %2 (%3%). Run the same command again to resume.")
                    .arg(Format_Taille(have), Format_Taille(total))
                    .arg(total > 0 ? DownloadStatus::percentOf(have, total) : 0));
        } else {
            say(QStringLiteral("Stopped."));
        }
        finish(Paused);
    });

    QObject::connect(&engine, &DownloadManager::downloadFailed, &app, [&](DownloadFailure kind, const QString &detail) {
        say(failureText(kind, detail));
        // The window asks whether to start over; here the way is told.
        if (kind == DownloadFailure::ServerChanged)
            sayRestart();
    });
    QObject::connect(&probe, &UrlProbe::serverBusy, &app, [](int seconds) {
        fprintf(stdout, "The server is busy: asking again in %d s.\n", std::max(seconds, 1));
        fflush(stdout);
    });
    QObject::connect(&probe, &UrlProbe::failed, &app, [&](const QString &, const QString &text) {
        say(text);
        // The window's message leaves the cause out; a terminal has room for it.
        if (!probe.networkReason().isEmpty())
            say(QStringLiteral("(%1)").arg(probe.networkReason()));
        if ((probe.failureStatus() == 401 || probe.failureStatus() == 407) && withoutLogin(typed) == typed)
            say(QStringLiteral("Give them in the address (http://user:password@host/path) or with --user USER:PASSWORD."));
        // A refusal, or a web page (a login form) in place of the file: what
        // the site wants is often the session the browser has.
        if (probe.failureStatus() == 403 || probe.foundWebPage())
            say(QStringLiteral("If the site wants you logged in, export its cookies from the browser to a "
                               "cookies.txt file and give it with --load-cookies FILE."));
        exitCode = Refused;
    });
    // The same address run again: a finished download is not fetched twice,
    // and one left unfinished carries on where it stopped. probedSize is the
    // size the probe found (-1: not probed; the slots then check the file
    // against what the project began with). False: the address is new here.
    const auto continueKnown = [&](const QStringList &urls, qint64 probedSize) {
        const ProjectStore &store = engine.store();
        QList<ProjectEntry> unfinished;
        std::optional<ProjectEntry> finished;
        for (const QString &url : urls) {
            for (const ProjectEntry &project : queue.unfinishedAt(url)) {
                if (std::none_of(unfinished.cbegin(), unfinished.cend(),
                                 [&](const ProjectEntry &e) { return e.name == project.name; }))
                    unfinished.append(project);
            }
            if (!finished)
                finished = queue.finishedAt(url);
        }
        if (restart) {
            // Whatever an unfinished download of the address made goes, and the
            // address is a new project again; finished ones stay as they are.
            for (const ProjectEntry &project : unfinished)
                queue.cancel(project.name);
            return false;
        }
        if (finished) {
            const QString name = finished->name;
            // Only the project's own file: what it recorded when it moved it
            // in place (older projects: the name in their destination).
            QString file = OwnedFiles::read(store.projectDir(name)).finalFile;
            if (file.isEmpty())
                file = ProjectFile::field(store.readProjectFile(name), "path:") + Extract_FileName(finished->url);
            if (QFileInfo(file).isFile()) {
                fprintf(stdout, "Already downloaded: %s\n", qPrintable(file));
                fflush(stdout);
                exitCode = Done;
                return true;
            }
        }
        if (unfinished.isEmpty())
            return false;
        const QString name = unfinished.first().name;
        // Lines given again (a fresh cookie) take the place of the kept ones,
        // for the server they were given for.
        if (!headers.isEmpty() && sameServer(unfinished.first().url, UrlProbe::storedAddress(typed))
            && !headers.write(store.projectDir(name))) {
            say(QStringLiteral("Cannot write the project %1: %2 cannot be written.").arg(name, RequestHeaders::fileName()));
            exitCode = CannotWrite;
            return true;
        }
        const qint64 size = unfinished.first().bytes;
        if (probedSize >= 0 && size >= 0 && size != probedSize) {
            say(failureText(DownloadFailure::ServerChanged,
                                    QStringLiteral("it is now %1 bytes long, it was %2 when %3 began")
                                        .arg(probedSize).arg(QString::number(size), name)));
            sayRestart();
            exitCode = ServerChanged;
            return true;
        }
        if (unfinished.first().status == ProjectEntry::InProgress) {
            queue.resume();
        } else {
            // Another download left unfinished waits in the queue again.
            queue.requeueInProgress();
            queue.startNow(name);
        }
        if (!engine.isDownloading()) {
            say(QStringLiteral("Cannot start the project %1.").arg(name));
            exitCode = Paused;
            return true;
        }
        say(QStringLiteral("Resuming %1 at %2 of %3.")
                .arg(name, Format_Taille(engine.download()->plan().storedBytes()), fileSizeText(engine.status().fileSize)));
        exitCode = -1; // running
        return true;
    };
    QObject::connect(&probe, &UrlProbe::succeeded, &app, [&](const ProbeResult &r) {
        // A redirection may lead to an address already known.
        if (!r.ftp && !r.url.startsWith(QLatin1String("https://")))
            WarmConnections::open(r.url, 4);   // a redirection may have led to another server
        if (continueKnown({r.askedUrl, r.url}, r.fileSize))
            return;
        queue.requeueInProgress();
        // A project cleared by --restart leaves its name free again.
        const QString projectName = restart ? UrlProbe::projectNameFor(baseNameOf(r.fileName), ProgramFolder::projectsDir(),
                                                                       QTime::currentTime().msecsSinceStartOfDay() / 1000.0)
                                            : r.projectName;
        ProjectRecord rec = ProjectFile::fromSettings(r.url, r.fileSize, r.ftp);
        if (!dest.isEmpty())
            rec.path = dest;
        rec.packsize = r.packSizeFor(packSize);
        QString failure;
        if (!queue.add(projectName, ProjectFile::build(rec), r.url, r.fileSize, r.serverInfo(), &failure)) {
            say(QStringLiteral("Cannot write the project %1: %2.").arg(projectName, failure));
            exitCode = CannotWrite;
            return;
        }
        if (!queue.startNow(projectName)) {
            say(QStringLiteral("Cannot start the project %1.").arg(projectName));
            exitCode = Paused;
            return;
        }
        exitCode = -1; // running
    });
    QObject::connect(&probe, &UrlProbe::finished, &app, [&] {
        if (exitCode != -1)
            finish(exitCode);
    });
    auto *ticker = new QTimer(&app);
    ticker->setInterval(terminal ? 200 : 1000);
    QObject::connect(ticker, &QTimer::timeout, &app, [&] {
        if (engine.isDownloading())
            progress.show(engine.status());
    });
    ticker->start();
    QObject::connect(&engine, &DownloadManager::projectFinished, &app,
                     [&](const QString &, const QString &finalFile) {
                         progress.show(engine.status(), true);
                         const bool ok = QFileInfo::exists(finalFile);
                         saved = ok;
                         if (ok)
                             fprintf(stdout, "Saved %s\n", qPrintable(finalFile));
                         fflush(stdout);
                         finish(ok ? Done : CannotWrite);
                     });
    QObject::connect(&engine, &DownloadManager::downloadPaused, &app, [&] {
        if (interrupted)
            return;
        if (terminal)
            fputc('\n', stdout);
        switch (engine.lastFailure()) {
        case DownloadFailure::LocalWrite:
        case DownloadFailure::NoRoom:
        case DownloadFailure::NotPlaced:
            finish(CannotWrite);
            break;
        case DownloadFailure::ServerChanged:
            finish(ServerChanged);
            break;
        case DownloadFailure::Certificate:
            finish(Insecure);
            break;
        case DownloadFailure::AccessRefused:
            finish(Refused);
            break;
        default:
            say(QStringLiteral("The download stopped; run the same command again later."));
            finish(Paused);
        }
    });

    // A known address needs no probe: nothing is asked of the server twice.
    // The project keeps its address without the login.
    const QString known = withoutLogin(UrlProbe::storedAddress(typed));
    if (!restart && !known.isEmpty() && continueKnown({known}, -1)) {
        if (exitCode != -1)
            return exitCode;
    } else {
        // The other slots' connections open while the probe asks (slot 1
        // carries on the probe's own): their first requests go out as soon as
        // it has the answer. They open once the probe's connection has reached
        // the server, so that a server that takes only so many connections
        // from one client answers the probe, not them. Over HTTPS their
        // handshakes run beside the probe's: each is a full one (the probe's
        // session comes after its handshake, too late to resume), which
        // costs a millisecond of work and saves the slots two round trips.
        QObject::connect(probe.probeSocket(), &Winsock::Reached, &app,
                         [typed] { WarmConnections::open(typed, 3); }, Qt::SingleShotConnection);
        probe.start(typed, headers);
    }
    return app.exec();
}
