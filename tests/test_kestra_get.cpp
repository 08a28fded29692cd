// zov-kestra-get end to end against a real nginx on loopback, and against the
// in-test server playing download sites as they are today.
#include "core/text_file.h"
#include "support/nginx_server.h"
#include "support/test_files.h"
#include "support/test_http_server.h"

#include <QTcpServer>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

class TestKestraGet : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    NginxServer m_nginx;
    // A download site and the file host its redirections lead to, one table
    // of addresses for both.
    TestHttpServer m_site, m_cdn;
    QHash<QByteArray, TestHttpServer::Route> m_routes;
    QString www() const { return m_dir.path() + "/www"; }

    // zov-kestra-get with its store in home, started (under wrapper's program and arguments if given).
    void start(QProcess &p, const QStringList &args, const QString &home, QStringList wrapper = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZOV_KESTRA_HOME", home);
        env.insert("XDG_CONFIG_HOME", home + "/config");
        p.setProcessEnvironment(env);
        wrapper << QStringLiteral(ZK_BINARY_DIR "/zov-kestra-get");
        const QString program = wrapper.takeFirst();
        p.start(program, wrapper + args);
    }
    // Its exit code (-1: still running after two minutes, then killed;
    // -2: crashed), standard error and output.
    int get(const QStringList &args, const QString &home, QByteArray *err, QByteArray *out = nullptr)
    {
        QProcess p;
        start(p, args, home);
        // The in-test servers answer from this event loop.
        if (!QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, 120000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        *err = p.readAllStandardError();
        if (out)
            *out = p.readAllStandardOutput();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    }
    static QByteArray sha(const QString &path)
    {
        return QCryptographicHash::hash(TextFile::read(path), QCryptographicHash::Sha256);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QDir().mkpath(www() + "/paced")
                && TextFile::write(www() + "/big.iso", TestFiles::randomBytes((9 << 20) + 4, 7))
                && TextFile::write(www() + "/page.html", "<html><body>not a file</body></html>")
                && QFile::link(www() + "/big.iso", www() + "/paced/big.iso"));
        QVERIFY2(m_nginx.start(www(), "location /paced/ { limit_rate 100k; }\n"), qPrintable(m_nginx.lastError()));

        QVERIFY(m_site.start() && m_cdn.start());
        using Route = TestHttpServer::Route;
        const auto file = [](const char *path, QList<QByteArray> headers = {}) {
            Route r;
            r.file = TestFiles::randomBytes(350000, qHash(QByteArray(path)));
            r.headers = std::move(headers);
            return r;
        };
        const auto moved = [this](int status, const QByteArray &to, QList<QByteArray> headers = {}, const QByteArray &body = {}) {
            Route r;
            r.status = status;
            r.headers = headers << "Location: " + QByteArray(to).replace("SITE", m_site.hostPort().toUtf8())
                                                           .replace("CDN", m_cdn.hostPort().toUtf8());
            r.body = body;
            return r;
        };
        const QByteArray cd = "Content-Disposition: attachment; ";
        for (const char *path : {"/files/a.bin", "/objects/9a2b4f", "/download.php"})
            m_routes[path] = file(path);
        m_routes["/files/plain.bin"] = file("/files/plain.bin");
        m_routes["/files/plain.bin"].contentType = false;
        m_routes["/r/301"] = moved(301, "http://SITE/files/a.bin");
        m_routes["/r/302"] = moved(302, "../files/a.bin", {"Content-Type: text/html", "ETag: \"redirect\""}, "<html>moved</html>");
        m_routes["/r/303"] = moved(303, "/files/a.bin", {"Content-Type: text/plain"}, "see other");
        m_routes["/r/307"] = moved(307, "//CDN/files/a.bin");
        m_routes["/r/308"] = moved(308, "http://SITE/r/301", {"Content-Length: 0"});
        for (int k = 0; k < 11; ++k)
            m_routes["/loop/" + QByteArray::number(k)] = moved(302, "/loop/" + QByteArray::number(k + 1));
        m_routes["/loop/11"] = file("/loop/11");
        m_routes["/download.php?id=42"] = file("/download.php?id=42", {cd + "filename=\"fallback.pdf\"; filename*=UTF-8''report%202026.pdf"});
        m_routes["/download.php?id=45"] = file("/download.php?id=45", {cd + "filename=\"../../evil.sh\""});
        m_routes["/releases/download/v2/zk-tool"] = moved(302, "http://CDN/objects/7d1e0c?X-Signature=%n&expires=300");
        m_routes["/objects/7d1e0c"] = file("/objects/7d1e0c", {cd + "filename=zk-tool-linux"});
        m_routes["/releases/download/v2/zk-data"] = moved(302, "http://CDN/objects/9a2b4f?X-Signature=%n");
        m_routes["/private/f.bin"] = file("/private/f.bin");
        m_routes["/private/asset"] = moved(302, "http://CDN/objects/signed?sig=%n");
        for (const char *path : {"/private/f.bin", "/private/asset"})
            m_routes[path].login = "zov:p@ss:w\xc3\xb6rd/1";
        m_routes["/objects/signed"] = file("/objects/signed");
        m_routes["/objects/signed"].refuseAuthorization = true;
        m_routes["/denied.bin"] = moved(403, "/");
        m_routes["/gone.bin"] = moved(410, "/");
        m_routes["/busy.bin"] = moved(503, "/", {"Retry-After: 600"});
        m_routes["/limited.bin"] = moved(429, "/", {"Retry-After: 400"});
        m_routes["/files/busy-once.bin"] = file("/files/busy-once.bin");
        m_routes["/files/busy-once.bin"].busyFirst = 1;
        m_routes["/files/closing.bin"] = file("/files/closing.bin");
        m_routes["/files/closing.bin"].faults.connectionClose = true;
        // A site's session: a cookie (and nothing else of the file below), the page the link was on, a key, a
        // browser's user agent, each once.
        const QByteArray cookie = "Cookie: session=s3cr3t; lang=fr";
        m_routes["/members/f.bin"] = file("/members/f.bin");
        m_routes["/members/slow.bin"] = file("/members/slow.bin");
        m_routes["/members/asset"] = moved(302, "http://CDN/objects/public");
        for (const char *path : {"/members/f.bin", "/members/asset", "/members/slow.bin"})
            m_routes[path].needs = {cookie};
        m_routes["/objects/public"] = file("/objects/public");
        m_routes["/objects/public"].refuses = {"Cookie", "Referer"};
        // Files made as they are sent: chunked (an empty one too), or ended by closing the connection; one
        // whose first download is cut half-way; ranges whose answers name no length but their range.
        using Body = TestHttpServer::Faults::Body;
        for (const char *path : {"/made/chunked.bin", "/made/closed.bin", "/made/cut.bin", "/made/empty.bin", "/made/ranges.bin"}) {
            m_routes[path] = file(path);
            m_routes[path].faults.body = Body::Chunked;
            m_routes[path].faults.bodyPiece = 5000;
        }
        m_routes["/made/closed.bin"].faults.body = Body::Closed;
        m_routes["/made/cut.bin"].cutFirst = 2;   // the probe's answer and the download's first one of its own
        m_routes["/made/empty.bin"].file.clear();
        m_routes["/made/ranges.bin"].faults.body = Body::RangesUnsized;
        m_routes["/members/slow.bin"].faults.bodyPiece = 8192;
        m_routes["/members/slow.bin"].faults.pieceDelay = 100;
        m_routes["/referred/f.bin"] = file("/referred/f.bin");
        m_routes["/referred/f.bin"].needs = {"Referer: https://example.com/downloads/"};
        m_routes["/keyed/f.bin"] = file("/keyed/f.bin");
        m_routes["/keyed/f.bin"].needs = {"X-Api-Key: k3y"};
        m_routes["/keyed/f.bin"].refuses = {"Accept-Language"};
        m_routes["/agent/f.bin"] = file("/agent/f.bin");
        m_routes["/agent/f.bin"].needs = {"User-Agent: Wget/1.21.3"};
        QVERIFY(TextFile::write(m_dir.path() + "/cookies.txt",
                                "# Netscape HTTP Cookie File\n"
                                "127.0.0.1\tFALSE\t/members\tFALSE\t0\tsession\ts3cr3t\n"
                                "127.0.0.1\tFALSE\t/\tTRUE\t0\tsecure\tnot-over-http\n"
                                "127.0.0.1\tFALSE\t/other\tFALSE\t0\tpath\tnot-here\n"
                                ".example.com\tTRUE\t/\tFALSE\t0\tdomain\tnot-this-host\n"
                                "127.0.0.1\tFALSE\t/\tFALSE\t1\texpired\tlong-ago\n"
                                "127.0.0.1\tFALSE\t/\tFALSE\tnever\tmalformed\tline\n"
                                "#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\tlang\tfr\n"));
        m_site.serveSite(m_routes);
        m_cdn.serveSite(m_routes);
    }

    void cleanupTestCase() { m_nginx.stop(); }

    void downloadsAFile()
    {
        // A project an earlier run left in progress does not block the run.
        const QString home = m_dir.path() + "/h1";
        const QString dest = m_dir.path() + "/out1";
        QVERIFY(QDir().mkpath(home + "/projects/old") && TextFile::write(home + "/projects/main.zov", "old\r\n")
                && TextFile::write(home + "/projects/old/project.zov", "url:127.0.0.1:1/old.bin\r\nbytes:10\r\nstatus:0\r\n"));
        QByteArray err, out;
        QCOMPARE(get({"--dest", dest, "--pack-size", "1024000", m_nginx.baseUrl() + "/big.iso"}, home, &err, &out), 0);
        QVERIFY2(out.contains("100%"), err.constData());
        QCOMPARE(sha(dest + "/big.iso"), sha(www() + "/big.iso"));
        QCOMPARE(QDir(dest).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"big.iso"});
        // In the store, finished, with the chosen pack size; the old one set aside.
        const QByteArray project = TextFile::read(home + "/projects/big/project.zov");
        QVERIFY2(project.contains("packsize:1024000\r\n") && project.endsWith("status:2\r\n"), project.constData());
        QVERIFY(TextFile::read(home + "/projects/old/project.zov").endsWith("status:1\r\n"));
    }

    void exitCodes_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("said");
        const QString big = m_nginx.baseUrl() + "/big.iso";
        QTest::newRow("no address") << QStringList() << 2 << QByteArray("usage:");
        QTest::newRow("pack size not a number") << QStringList{"--pack-size", "zero", big} << 2 << QByteArray("--pack-size");
        // Fault: a refused connection told only as "check your Internet connection".
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString nobody = QStringLiteral("http://127.0.0.1:%1/f.bin").arg(closed.serverPort());
        closed.close();
        QTest::newRow("nothing listens") << QStringList{nobody} << 2 << QByteArray("later !\n(Connection refused)");
        // Fault: a device as the authority file was read without bound (4 GB in 6 s).
        QTest::newRow("--ca-certificate /dev/zero") << QStringList{"--ca-certificate", "/dev/zero", big} << 2
                                                  << QByteArray("/dev/zero cannot be used: it is not a regular file");
        // Faults: a header line break that starts a header of its own, a name no server can read, a header
        // that would take the transfer's own framing, a cookie file that is not there, each sent or ignored.
        QTest::newRow("--header with a line break") << QStringList{"--header", "X-A: 1\r\nX-B: 2", big} << 2
            << QByteArray("The value of the header X-A holds a line break or another control character.\n");
        QTest::newRow("--user-agent with a line break") << QStringList{"--user-agent", "a\nX-B: 2", big} << 2
            << QByteArray("The value of the header User-Agent holds a line break");
        QTest::newRow("--header name not a token") << QStringList{"--header", "X A: 1", big} << 2
            << QByteArray("The header name \"X A\" is not a valid name");
        QTest::newRow("--header Range") << QStringList{"--header", "range: bytes=5-", big} << 2
            << QByteArray("The header range is the program's own: it cannot be given.");
        QTest::newRow("--load-cookies missing") << QStringList{"--load-cookies", www() + "/none.txt", big} << 2
            << QByteArray("The cookie file " + (www() + "/none.txt").toUtf8() + " cannot be read.");
        // Fault: a destination that is a file was retried as network trouble
        // for 15 s and 10 MB before "check your Internet connection".
        QTest::newRow("--dest names a file") << QStringList{"--dest", www() + "/page.html", big} << 4
                                             << QByteArray("Not a directory");
    }

    void exitCodes()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QByteArray, said);
        QByteArray err;
        QCOMPARE(get(args, m_dir.path() + "/h-" + QTest::currentDataTag(), &err), code);
        QVERIFY2(err.contains(said), err.constData());
    }

    // Download sites as they are today. Each row: the address given ("SITE", "CDN": the two in-test servers),
    // more arguments, the UserAgent setting, then the name the file must be saved under and the route that
    // serves it, or the exit code and what is said. Both servers refuse a User-Agent naming MSIE, as filters
    // do; the one file is fetched by the probe and four slots, so each request of either must pass.
    void todaysWeb_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("userAgent");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QByteArray>("route");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("said");
        QTest::addColumn<bool>("killed");   // the first run is killed during the download, the next one resumes it
        const QString login = "zov:p%40ss%3Aw%C3%B6rd%2F1@";
        const auto saved = [](const char *tag, const QString &address, const QString &name, const QByteArray &route,
                              const QStringList &args = {}) {
            QTest::newRow(tag) << address << args << QString() << name << route << 0 << QByteArray() << false;
        };
        const QByteArray cookiesHint = "If the site wants you logged in, export its cookies from the browser to a "
                                       "cookies.txt file and give it with --load-cookies FILE.\n";
        const auto refused = [](const char *tag, const QString &address, const QByteArray &said, const QStringList &args = {},
                                const QString &userAgent = {}) {
            QTest::newRow(tag) << address << args << userAgent << QString() << QByteArray() << 2 << said << false;
        };
        // Faults: a redirection followed only for 301/302, only with a Content-Type, or its body or validator
        // taken for the file's; a relative Location not resolved against the address asked.
        saved("302 relative, HTML body", "http://SITE/r/302", "a.bin", "/files/a.bin");
        saved("303 path only, text body", "http://SITE/r/303", "a.bin", "/files/a.bin");
        saved("307 to another server", "http://SITE/r/307", "a.bin", "/files/a.bin");
        saved("308 then 301", "http://SITE/r/308", "a.bin", "/files/a.bin");
        // Fault: the limit of ten redirections off by one either way.
        saved("ten redirections", "http://SITE/loop/1", "11", "/loop/11");
        refused("eleven redirections", "http://SITE/loop/0", "Unable to use the high speed download method on this server !\n"
                "More than 10 redirections in a row.\n");
        // Faults: an answer without Content-Type refused; the name taken from the address where the server gives
        // one, filename preferred to filename*, escapes or quotes kept, a name that climbs out of the destination.
        saved("no Content-Type", "http://SITE/files/plain.bin", "plain.bin", "/files/plain.bin");
        saved("filename* first", "http://SITE/download.php?id=42", "report 2026.pdf", "/download.php?id=42");
        saved("filename with a path", "http://SITE/download.php?id=45", "evil.sh", "/download.php?id=45");
        saved("no Content-Disposition", "http://SITE/download.php?id=46", "download.php", "/download.php");
        // Faults: a name without "." refused; the signed address (another every time) kept as the only one, so
        // that the address given does not find the project again.
        saved("release asset", "http://SITE/releases/download/v2/zk-tool", "zk-tool-linux", "/objects/7d1e0c");
        saved("signed address without a dot", "http://SITE/releases/download/v2/zk-data", "9a2b4f", "/objects/9a2b4f");
        // Faults: the login not sent by the probe or the slots, sent in clear to the project's files, escapes
        // in it sent as they are, --user ignored, or the login sent on to another server (which refuses it).
        saved("login in the address", "http://" + login + "SITE/private/f.bin", "f.bin", "/private/f.bin");
        saved("--user", "http://SITE/private/f.bin", "f.bin", "/private/f.bin", {"--user", "zov:p@ss:w\u00f6rd/1"});
        saved("login stays on its server", "http://" + login + "SITE/private/asset", "signed", "/objects/signed");
        // Faults: a status told as another, or with no word of what the server answered.
        refused("401", "http://SITE/private/f.bin", "The server asks for a user name and password !\n"
                "The server answered \"HTTP/1.1 401 Unauthorized\". Put them in the address: user:password@host/path.\n"
                "Give them in the address (http://user:password@host/path) or with --user USER:PASSWORD.\n");
        refused("401 to a wrong password", "http://SITE/private/f.bin", "The server refused the user name and password !\n"
                "The server answered \"HTTP/1.1 401 Unauthorized\".\n", {"--user", "zov:wrong"});
        refused("403", "http://SITE/denied.bin", "The server refused access to the file !\n"
                "The server answered \"HTTP/1.1 403 Forbidden\".\n" + cookiesHint);
        refused("404", "http://SITE/missing.bin", "File not found or the URL don't point on a file !\n"
                "The server answered \"HTTP/1.1 404 Not Found\".\n");
        refused("410", "http://SITE/gone.bin", "File not found or the URL don't point on a file !\n"
                "The server answered \"HTTP/1.1 410 Gone\".\n");
        // Faults: a busy server's short wait taken for a refusal; a wait of over five minutes waited.
        saved("503, then the file", "http://SITE/files/busy-once.bin", "busy-once.bin", "/files/busy-once.bin");
        saved("Connection: close after each answer", "http://SITE/files/closing.bin", "closing.bin", "/files/closing.bin");
        refused("503 with a long Retry-After", "http://SITE/busy.bin", "The server is busy, please retry later !\n"
                "The server answered \"HTTP/1.1 503 Service Unavailable\". It asks to wait 600 seconds.\n");
        // Faults: an answer without a length refused, its chunk framing stored as data (chunks split across
        // reads, extensions, a trailer), its end at the close taken for a failure, a cut answer continued
        // instead of started again from its first byte, an empty one never ending.
        saved("chunked", "http://SITE/made/chunked.bin", "chunked.bin", "/made/chunked.bin");
        saved("ended by closing", "http://SITE/made/closed.bin", "closed.bin", "/made/closed.bin");
        saved("chunked, cut once", "http://SITE/made/cut.bin", "cut.bin", "/made/cut.bin");
        saved("chunked, empty", "http://SITE/made/empty.bin", "empty.bin", "/made/empty.bin");
        // Fault: a range answered without Content-Length read as a body of no length.
        saved("ranges without a length", "http://SITE/made/ranges.bin", "ranges.bin", "/made/ranges.bin");
        refused("429 with a long Retry-After", "http://SITE/limited.bin", "The server is busy, please retry later !\n"
                "The server answered \"HTTP/1.1 429 Too Many Requests\". It asks to wait 400 seconds.\n");
        // Fault: the UserAgent setting not used.
        refused("UserAgent setting", "http://SITE/files/a.bin", "The server refused access to the file !\n"
                "The server answered \"HTTP/1.1 403 Forbidden\".\n" + cookiesHint, {},
                "Mozilla/4.0 (compatible; MSIE 5.5; Windows 98)");
        // Faults: the cookie file not read, a cookie of another path, domain or a secure one sent over http, an
        // expired one, a malformed line, or the #HttpOnly_ one dropped; the probe or a slot sending none.
        const QStringList cookies = {"--load-cookies", m_dir.path() + "/cookies.txt"};
        saved("--load-cookies", "http://SITE/members/f.bin", "f.bin", "/members/f.bin", cookies);
        // Fault: a cookie or Referer sent on to the server a redirection leads to.
        saved("cookie stays on its server", "http://SITE/members/asset", "public", "/objects/public",
              cookies + QStringList{"--referer", "https://example.com/downloads/"});
        // Faults: an option not sent, or (User-Agent) sent beside the program's own line instead of in its place;
        // a line asked away sent all the same.
        saved("--referer", "http://SITE/referred/f.bin", "f.bin", "/referred/f.bin", {"--referer", "https://example.com/downloads/"});
        saved("--header", "http://SITE/keyed/f.bin", "f.bin", "/keyed/f.bin",
              {"--header", "X-Api-Key:k3y", "--header", "Accept-Language:"});   // "Name:": none of that name
        saved("--user-agent", "http://SITE/agent/f.bin", "f.bin", "/agent/f.bin", {"--user-agent", "Wget/1.21.3"});
        // Fault: a download resumed after a kill (no probe) without the cookie kept beside the project.
        QTest::newRow("cookie after a kill") << "http://SITE/members/slow.bin" << cookies << QString() << "slow.bin"
                                             << QByteArray("/members/slow.bin") << 0 << QByteArray() << true;
    }

    void todaysWeb()
    {
        QFETCH(QString, address);
        QFETCH(QStringList, args);
        QFETCH(QString, userAgent);
        QFETCH(QString, saved);
        QFETCH(QByteArray, route);
        QFETCH(int, code);
        QFETCH(QByteArray, said);
        QFETCH(bool, killed);
        const QString tag = QString(QTest::currentDataTag()).replace(QRegularExpression("\\W"), "_");
        const QString home = m_dir.path() + "/web-" + tag, dest = m_dir.path() + "/web-out-" + tag + "/";
        if (!userAgent.isEmpty())
            QVERIFY(QDir().mkpath(home + "/config") && TextFile::write(home + "/config/zov-kestra-get.ini", "[options]\nUserAgent=\"" + userAgent.toUtf8() + "\"\n"));
        address.replace("SITE", m_site.hostPort()).replace("CDN", m_cdn.hostPort());
        args = QStringList{"--dest", dest, "--pack-size", "100000"} + args + QStringList{address};
        QByteArray err, out;
        const qsizetype siteFrom = m_site.served().size(), cdnFrom = m_cdn.served().size();
        if (killed) {
            // Killed once the download has stored some of the file: the next run resumes it, with no probe.
            QProcess p;
            start(p, args, home);
            // A pack registered, or a slot's progress record counting bytes.
            const QString project = home + "/projects/" + saved.section('.', 0, 0) + "/";
            static const QRegularExpression counted("(^|\n)\\d+:[1-9]");
            QVERIFY(QTest::qWaitFor([&] {
                return TextFile::read(project + "download.zov").contains(":1\r\n")
                       || QString::fromLatin1(TextFile::read(project + "progress.zov")).contains(counted);
            }, 20000));
            ::kill(pid_t(p.processId()), SIGKILL);
            QVERIFY(p.waitForFinished(10000));
        }
        QCOMPARE(get(args, home, &err, &out), code);
        if (killed)
            QVERIFY2(err.startsWith("Resuming "), err.constData());
        if (code != 0) {
            QCOMPARE(QString::fromUtf8(err), QString::fromUtf8(said));
            QVERIFY(!QFileInfo::exists(dest) && QDir(home + "/projects").entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
            return;
        }
        QCOMPARE(QDir(dest).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), QStringList{saved});
        QVERIFY(TestFiles::read(dest + saved) == m_routes.value(route).file);
        // Fault: the probe's answer not carried on by slot 1, so the file's first bytes were sent twice (an
        // answer lost when the server closes first is test_faults' case). Files of unknown size start over.
        if (!killed && !route.startsWith("/made/")) {
            qint64 sent = 0;
            for (const TestHttpServer *server : {&m_site, &m_cdn}) {
                for (const TestHttpServer::Served &s : server->served().mid(server == &m_site ? siteFrom : cdnFrom))
                    sent += server->requests().value(s.request).target.startsWith(route.split('?').first()) ? s.length : 0;
            }
            QCOMPARE(sent, qint64(m_routes.value(route).file.size()));
        }
        // The project is named after the file, as the new-project dialog proposes it.
        QCOMPARE(QDir(home + "/projects").entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{saved.section('.', 0, 0)});
        // The password is nowhere but in a file only the user may read.
        QDirIterator files(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            const QByteArray text = TextFile::read(path);
            struct stat st;
            if (text.contains("w\xc3\xb6rd") || text.contains("w%C3%B6rd"))
                QVERIFY2(path.endsWith("/login.zov") && ::stat(QFile::encodeName(path).constData(), &st) == 0
                         && (st.st_mode & 0777) == 0600, qPrintable(path));
            // So are the session's cookie and key.
            if (text.contains("s3cr3t") || text.contains("k3y"))
                QVERIFY2(path.endsWith("/headers.zov") && ::stat(QFile::encodeName(path).constData(), &st) == 0
                         && (st.st_mode & 0777) == 0600, qPrintable(path));
        }
        // The address given finds the project again, whatever address the file came from.
        const qsizetype asked = m_site.requests().size() + m_cdn.requests().size();
        QCOMPARE(get(args, home, &err, &out), 0);
        QVERIFY2(out.startsWith("Already downloaded: " + (dest + saved).toUtf8() + "\n"), out.constData());
        QCOMPARE(m_site.requests().size() + m_cdn.requests().size(), asked);
    }

    // Faults: leftover pack files of another download of the same name were
    // taken as data (a wrong file saved with exit 0), a link planted as a pack
    // file was written through, the user's file of the download's name was
    // replaced, and a second address of the same file name overwrote the first
    // one's file, which a run again then called "Already downloaded".
    void plantedFilesStayTheUsers()
    {
        const QString victim = m_dir.path() + "/victim.txt";
        QVERIFY(TextFile::write(victim, "outside both folders"));
        QVERIFY(QDir().mkpath(www() + "/other") && TextFile::write(www() + "/other/big.iso", QByteArray(300000, 'o')));
        // What each row plants in the destination before the download, and the
        // name the download must then be saved under.
        const QList<std::pair<QString, QString>> rows = {
            {"big/thesis.txt", "big.iso"}, {"big/big(0).zov big/big(1).zov big/final.zov", "big.iso"},
            {"big/big(3).zov->victim", "big.iso"}, {"big.iso", "big (1).iso"}};
        int row = 0;
        for (const auto &[planted, savedAs] : rows) {
            const QString home = m_dir.path() + QStringLiteral("/hp%1").arg(row), dest = m_dir.path() + QStringLiteral("/op%1/").arg(row);
            ++row;
            QMap<QString, QByteArray> before;
            for (const QString &item : planted.split(' ')) {
                const QString path = dest + item.section("->", 0, 0);
                QVERIFY(QDir().mkpath(QFileInfo(path).path()));
                if (item.contains("->"))
                    QVERIFY(QFile::link(victim, path));
                else
                    QVERIFY(TextFile::write(path, QByteArray(100000, 'u')));
                before[path] = TextFile::read(path);
            }
            QByteArray err, out;
            QCOMPARE(get({"--dest", dest, "--pack-size", "100000", m_nginx.baseUrl() + "/big.iso"}, home, &err, &out), 0);
            QVERIFY2(out.contains("Saved " + (dest + savedAs).toUtf8() + "\n"), out.constData());
            QCOMPARE(sha(dest + savedAs), sha(www() + "/big.iso"));
            for (auto it = before.cbegin(); it != before.cend(); ++it)
                QVERIFY2(TextFile::read(it.key()) == it.value(), qPrintable(it.key()));
            QCOMPARE(TextFile::read(victim), QByteArray("outside both folders"));
        }
        // A second address of the same name beside the first one's file.
        const QString home = m_dir.path() + "/hp0", dest = m_dir.path() + "/op0/";
        QByteArray err, out;
        QVERIFY2(get({"--dest", dest, m_nginx.baseUrl() + "/other/big.iso"}, home, &err, &out) == 0, err.constData());
        QVERIFY2(out.contains("Saved " + dest.toUtf8() + "big (1).iso\n"), out.constData());
        QCOMPARE(TextFile::read(dest + "big (1).iso"), QByteArray(300000, 'o'));
        QCOMPARE(get({"--dest", dest, m_nginx.baseUrl() + "/big.iso"}, home, &err, &out), 0);
        QVERIFY2(out.startsWith("Already downloaded: " + dest.toUtf8() + "big.iso\n"), out.constData());
        QCOMPARE(sha(dest + "big.iso"), sha(www() + "/big.iso"));
    }

    // Faults: a kill between joining the packs and moving the finished file in
    // place, or between that move and the status write, made the next run fetch
    // the whole file again. strace holds the program at the move (before or
    // after it) until the test kills it there.
    void killedWhilePuttingTheFileInPlace_data()
    {
        QTest::addColumn<QString>("hold");
        QTest::newRow("before the move") << "delay_enter";
        QTest::newRow("after the move") << "delay_exit";
    }

    void killedWhilePuttingTheFileInPlace()
    {
        QFETCH(QString, hold);
        const QString strace = QStandardPaths::findExecutable("strace");
        if (strace.isEmpty())
            QSKIP("strace is needed to hold the program at the move");
        const QString home = m_dir.path() + "/hk-" + hold, dest = m_dir.path() + "/ok-" + hold + "/";
        const QStringList args = {"--dest", dest, "--pack-size", "1000000", m_nginx.baseUrl() + "/big.iso"};
        QProcess p;
        start(p, args, home, {strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=renameat2", "-e", "inject=renameat2:" + hold + "=60000000"});
        const qint64 size = QFileInfo(www() + "/big.iso").size();
        const qint64 packs = (size + 999999) / 1000000;
        const bool held = QTest::qWaitFor([&] {
            return hold == "delay_exit" ? QFileInfo(dest + "big.iso").size() == size
                                        : TextFile::read(home + "/projects/big/download.zov").count(":1\r\n") == packs
                                              && QDir(dest + "big").count() == 3;
        }, 60000);
        // The program strace started is killed where it is held, then strace
        // (which would sit out its delay first); the kill pending at the
        // program's stop ends it before the held call runs on.
        const pid_t traced = pid_t(TextFile::read(QStringLiteral("/proc/%1/task/%1/children").arg(p.processId())).trimmed().toLongLong());
        if (held && traced > 0) {
            ::kill(traced, SIGKILL);
            p.kill();
        }
        QVERIFY(p.waitForFinished(held ? 10000 : 70000));
        QVERIFY2(held, p.readAllStandardError().constData());
        QVERIFY(QTest::qWaitFor([traced] {
            const QByteArray status = TextFile::read(QStringLiteral("/proc/%1/status").arg(traced));
            return status.isEmpty() || status.contains("State:\tZ");
        }, 5000));
        QTest::qWait(300);
        const qsizetype requests = m_nginx.accessLog().size();
        QByteArray err, out;
        QCOMPARE(get(args, home, &err, &out), 0);
        QVERIFY2(out.contains("Saved " + dest.toUtf8() + "big.iso\n"), out.constData());
        QCOMPARE(sha(dest + "big.iso"), sha(www() + "/big.iso"));
        QCOMPARE(m_nginx.accessLog().size(), requests);
        QVERIFY(TextFile::read(home + "/projects/big/project.zov").endsWith("status:2\r\n"));
        QVERIFY(!QFileInfo::exists(dest + "big"));
    }

    // Fault: after the file changed on the server every run exited 5 again,
    // with no way to start the download over.
    void changedFileStartsOverWithRestart()
    {
        const QString home = m_dir.path() + "/hr", dest = m_dir.path() + "/or";
        QVERIFY(TextFile::write(www() + "/paced/moving.bin", QByteArray(400000, 'a')));
        const QStringList args = {"--dest", dest, m_nginx.baseUrl() + "/paced/moving.bin"};
        QProcess p;
        start(p, args, home);
        QVERIFY(QTest::qWaitFor([&] { return QDir(dest + "/moving").count() > 2; }, 20000));
        ::kill(pid_t(p.processId()), SIGINT);
        QVERIFY(p.waitForFinished(10000) && p.exitCode() == 1);
        const QByteArray changed = QByteArray(300000, 'b');
        QVERIFY(TextFile::write(www() + "/paced/moving.bin", changed));
        QByteArray err;
        QCOMPARE(get(args, home, &err), 5);
        QVERIFY2(err.contains("has changed") && err.contains("--restart"), err.constData());
        QCOMPARE(get(QStringList{"--restart"} + args, home, &err), 0);
        QCOMPARE(TextFile::read(dest + "/moving.bin"), changed);
        QCOMPARE(QDir(home + "/projects").entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"moving"});
        QVERIFY(!QFileInfo::exists(dest + "/moving"));
    }

    // Catches a kill at any moment (while probing, starting, writing a pack,
    // joining) that leaves a wrong byte, a project that cannot go on, or stored
    // bytes fetched again; Ctrl-C exiting with another code than the README's
    // 1 or not saying where it stopped; a run again that starts a second
    // project from byte 0; a finished file asked for again.
    void killedTenTimesStillEndsExact()
    {
        const QString home = m_dir.path() + "/h6", dest = m_dir.path() + "/out6";
        const QStringList args = {"--dest", dest, "--pack-size", "100000", m_nginx.baseUrl() + "/paced/big.iso"};
        const qsizetype logFrom = m_nginx.accessLog().size();
        for (int k = 0; k < 11; ++k) {
            QProcess p;
            start(p, args, home);
            QVERIFY(p.waitForStarted());
            if (p.waitForFinished(100 + 60 * k))
                QFAIL(p.readAllStandardError().constData());
            ::kill(pid_t(p.processId()), k < 10 ? SIGKILL : SIGINT);
            QVERIFY(p.waitForFinished(10000));
            if (k == 10) {
                const QByteArray said = p.readAllStandardError();
                QVERIFY2(p.exitCode() == 1 && said.contains("Stopped at ") && said.contains("%)"), said.constData());
            }
        }
        QByteArray err, out;
        QCOMPARE(get(args, home, &err), 0);
        QVERIFY2(err.contains("Resuming big at "), err.constData());
        QCOMPARE(sha(dest + "/big.iso"), sha(www() + "/big.iso"));
        QCOMPARE(QDir(home + "/projects").entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"big"});
        qint64 sent = 0;
        const QList<NginxServer::LogRecord> log = m_nginx.accessLog();
        for (qsizetype i = logFrom; i < log.size(); ++i)
            sent += log[i].request.contains("/big.iso") ? log[i].bodyBytesSent : 0;
        const double ratio = double(sent) / double(QFileInfo(www() + "/big.iso").size());
        qInfo("server sent %.4f x the file over twelve runs", ratio);
        // What nginx had already pushed into the socket at each kill is lost
        // (about 1 % here, a few % more on a loaded machine); fetching each
        // killed slot's packs again from their first byte costs 40 % and more.
        QVERIFY2(ratio <= 1.10, qPrintable(QString::number(ratio)));
        QCOMPARE(get(args, home, &err, &out), 0);
        QVERIFY2(out.startsWith("Already downloaded: " + dest.toUtf8() + "/big.iso"), out.constData());
        QTest::qWait(100);
        QCOMPARE(m_nginx.accessLog().size(), log.size());   // not even a probe
    }
};

QTEST_GUILESS_MAIN(TestKestraGet)
#include "test_kestra_get.moc"
