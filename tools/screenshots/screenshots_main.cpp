// zk-screenshots DIR: runs the real main window in a throw-away program folder
// with a few projects and a download from a rate-limited loopback nginx, and saves a
// picture of each tab, of the menus of waiting and finished projects, of a refused
// address, of a server's request for a login or its cookies and of the options dialog into DIR ("stats" after DIR: the statistics
// window of a finished project instead; "desktop": the whole screen with the
// tray icon and the notice of a download that finished unseen). Run it under Xvfb
// with a window manager, a tray and a notification service
// (scripts/screenshots.sh) so that real fonts and the desktop's parts are used.
#include "core/settings.h"
#include "gui/form1.h"
#include "gui/login_dialog.h"
#include "gui/wait_window.h"
#include "engine/download_manager.h"
#include "core/text_file.h"
#include "projects/project_file.h"
#include "gui/stats.h"
#include "view/display_model.h"
#include "view/graph_painter.h"
#include "support/ftp_server.h"
#include "support/nginx_server.h"
#include "support/test_http_server.h"

#include <QApplication>
#include <QColorDialog>
#include <QPushButton>
#include <QScreen>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTreeWidget>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

static void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The whole screen as the user sees it, cut to window's frame (null: all of it),
// at the screen's own pixels.
static QPixmap screenAround(const QWidget *window)
{
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    if (!window)
        return shot;
    const qreal r = shot.devicePixelRatio();
    const QRect g = window->frameGeometry();
    return shot.copy(QRect((QPointF(g.topLeft()) * r).toPoint(), (QSizeF(g.size()) * r).toSize()));
}

int main(int argc, char *argv[])
{
    QTemporaryDir dir;
    qputenv("ZOV_KESTRA_HOME", (dir.path() + "/home").toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    QDir().mkpath(dir.path() + "/home/projects");
    QDir().mkpath(dir.path() + "/www");
    Settings::setApplicationName("zov-kestra-download");
    Settings::write("FilePath", dir.path() + "/home/received/");
    Settings::write("packsize", "512000");
    Settings::write("modemspeed", "512");
    Settings::write("Tray", "0");

    // "stats" after the folder: the statistics window of a finished project,
    // both tabs.
    if (argc > 2 && QByteArray(argv[2]) == "stats") {
        const QString project = dir.path() + "/home/projects/debian-12/";
        QDir().mkpath(project);
        ProjectRecord rec = ProjectFile::fromSettings("ftp.debian.example/debian-12.8.0-amd64-netinst.iso", 661651456, false);
        rec.status = 2;
        TextFile::write(project + "project.zov", ProjectFile::build(rec));
        TextFile::write(dir.path() + "/home/projects/main.zov", "debian-12\r\n");
        TextFile::write(project + "stats.zov", "Time:00:12:07\r\nHspeed:1210.45 Kb/s | 9683.6 Kbits/s\r\n"
                                               "Lspeed:12.00 Kb/s | 96.0 Kbits/s\r\nMspeed:889.12 Kb/s | 7112.9 Kbits/s\r\n");
        // Snapshots as a download saves them: the graph painter's pictures at
        // their own size, against a line speed of 512 Kbit/s.
        QRandomGenerator random(7);
        GraphPainter::Style style;
        style.columns = QColor(255, 128, 128);
        style.modem = Qt::black;
        style.modemSpeed = 512;
        for (int n = 0; n < 5; ++n) {
            QStringList averages, immediates;
            for (int i = 0; i < 50; ++i) {
                averages << QString::number(300 + n * 20 + i);
                immediates << QString::number(150 + random.bounded(500));
            }
            QImage average(DisplayModel::GraphWidth, DisplayModel::GraphHeight, QImage::Format_RGB32);
            QImage immediate = average;
            GraphPainter::draw(&average, &immediate, averages, immediates, style);
            average.save(project + QString("debian-12(1_%1).jpg").arg(n), "jpg", 90);
            immediate.save(project + QString("debian-12(2_%1).jpg").arg(n), "jpg", 90);
        }
        Form1 w({});
        w.show();
        wait(600);
        w.selectTab(2);
        QTreeWidgetItem *row = w.Lst_Main2->topLevelItem(0);
        if (!row)
            return 1;
        emit w.Lst_Main2->customContextMenuRequested(w.Lst_Main2->visualItemRect(row).center());
        wait(300);
        w.Mnu_Finished->close();
        w.Mnu_Stats->trigger();
        wait(600);
        auto *stats = qobject_cast<Stats *>(w.statsWindow());
        if (!stats)
            return 1;
        stats->grab().save(out + "/stats.png");
        stats->selectTab(2);
        wait(300);
        stats->grab().save(out + "/stats-graphics.png");
        // Over the main window, as the user sees it.
        screenAround(nullptr).save(out + "/stats-screen.png");
        stats->close();
        return 0;
    }
    QFile iso(dir.path() + "/www/debian-12.8.0-amd64-netinst.iso");
    if (!iso.open(QIODevice::WriteOnly))
        return 1;
    QByteArray block(1 << 20, 'z');
    for (int i = 0; i < 96; ++i)
        iso.write(block);
    iso.close();
    // "desktop" after the folder: the program in the tray, a download that
    // finishes while another window has the user's eye, and its notice.
    if (argc > 2 && QByteArray(argv[2]) == "desktop") {
        Settings::write("Tray", "1");
        NginxServer server;
        server.setRateLimit(1 << 20);
        if (!server.start(dir.path() + "/www"))
            return 1;
        Form1 w({});
        w.show();
        wait(800);
        QWidget elsewhere; // another program has the user's eye
        elsewhere.setWindowTitle("Another program");
        elsewhere.setGeometry(40, 520, 420, 260);
        elsewhere.show();
        elsewhere.activateWindow();
        wait(600);
        DownloadManager &e = w.engine();
        const QString url = server.hostPort() + "/debian-12.8.0-amd64-netinst.iso";
        e.queue().add("debian-12", ProjectFile::build(ProjectFile::fromSettings(url, 96 << 20, false)), url, 96 << 20);
        e.queue().startNow("debian-12");
        QEventLoop done;
        QObject::connect(&e, &DownloadManager::projectFinished, &done, [&done] { QTimer::singleShot(1500, &done, &QEventLoop::quit); });
        QTimer::singleShot(60000, &done, &QEventLoop::quit);
        done.exec();
        screenAround(nullptr).save(out + "/notification.png");
        e.shutdown();
        return 0;
    }
    // "ftp" after the folder: the Download tab of an FTP project alone.
    if (argc > 2 && QByteArray(argv[2]) == "ftp") {
        FtpServer ftp;
        if (!ftp.start(dir.path() + "/www", {"--throttle=400000"}))
            return 1;
        Form1 w({});
        w.show();
        wait(600);
        DownloadManager &e = w.engine();
        e.queue().hold();
        const QString url = ftp.hostPort() + "/debian-12.8.0-amd64-netinst.iso";
        e.queue().add("debian-ftp", ProjectFile::build(ProjectFile::fromSettings(url, 96 << 20, true)), url, 96 << 20);
        e.queue().startNow("debian-ftp");
        wait(3000);
        w.grab().save(out + "/download-ftp.png");
        e.shutdown();
        return 0;
    }
    NginxServer server;
    server.setRateLimit(1 << 20);
    if (!server.start(dir.path() + "/www"))
        return 1;
    const QString host = server.hostPort();

    Form1 w({});
    w.show();
    wait(600);
    DownloadManager &e = w.engine();
    e.queue().hold();
    auto add = [&](const QString &name, const QString &url, qint64 size) {
        ProjectRecord rec = ProjectFile::fromSettings(url, size, false);
        e.queue().add(name, ProjectFile::build(rec), url, size);
    };
    add("debian-12", host + "/debian-12.8.0-amd64-netinst.iso", 96 << 20);
    // Waiting projects on hosts that never resolve (nothing leaves the machine).
    add("gimp-2", "mirror.example.invalid/pub/gimp/gimp-2.10.38.tar.bz2", 31862936);
    add("kernel-6", "cdn.example.invalid/linux/kernel-6.12.tar.xz", 147268400);
    w.selectTab(1);
    wait(300);
    w.grab().save(out + "/about.png");
    w.selectTab(2);
    wait(300);
    e.queue().startNow("debian-12");
    wait(1500);
    w.selectTab(2);
    wait(300);
    w.grab().save(out + "/projects.png");
    // The project menu on the first waiting row, as the user sees it over the
    // window: the whole screen, cut to the window's frame.
    if (QTreeWidgetItem *row = w.Lst_Main->topLevelItem(1)) {
        w.Lst_Main->setCurrentItem(row);
        emit w.Lst_Main->customContextMenuRequested(w.Lst_Main->visualItemRect(row).center());
        wait(400);
        screenAround(&w).save(out + "/projects-menu.png");
        w.Mnu_Pas_Finit->hide();
    }
    w.selectTab(3);
    wait(300);
    w.grab().save(out + "/download.png");
    e.pauseDownload();
    wait(300);
    w.grab().save(out + "/download-paused.png");
    for (const auto &[name, text] : {std::pair{"Form6", "ZOV Kestra Download is loading..."},
                                     std::pair{"Form5", "ZOV Kestra Download is shutting down..."}}) {
        WaitWindow waiting(name, text);
        waiting.show();
        wait(300);
        waiting.grab().save(out + "/" + QString(name).toLower() + ".png");
    }
    // The options are refused while a project is in progress.
    e.queue().cancel("debian-12");
    // A finished project: its menu opens the file and its folder.
    QFile small(dir.path() + "/www/gimp-2.10.38.tar.bz2");
    if (small.open(QIODevice::WriteOnly)) {
        small.write(QByteArray(3 << 20, 'g'));
        small.close();
        add("gimp-2.10", host + "/gimp-2.10.38.tar.bz2", 3 << 20);
        e.queue().startNow("gimp-2.10");
        wait(6000);
        w.selectTab(2);
        wait(300);
        if (QTreeWidgetItem *row = w.Lst_Main2->topLevelItem(0)) {
            emit w.Lst_Main2->customContextMenuRequested(w.Lst_Main2->visualItemRect(row).center());
            wait(400);
            screenAround(&w).save(out + "/projects-finished-menu.png");
            w.Mnu_Finished->hide();
        }
    }
    // An address that is refused says why under its first line.
    w.Txt_Url->setText("http://127.0.0.1:1/file.iso");
    w.addProject();
    wait(800);
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(top); box && box->isVisible()) {
            screenAround(box).save(out + "/error.png");
            box->close();
        }
    wait(300);
    // A server that wants a login asks for it; one that refuses access offers
    // to send the browser's cookies.
    TestHttpServer site;
    TestHttpServer::Route members;
    members.file = QByteArray(1000, 'm');
    members.needs = {"Cookie: session=abc"};
    TestHttpServer::Route locked = members;
    locked.login = "ann:secret";
    site.serveSite({{"/members/report-2026.pdf", members}, {"/private/report-2026.pdf", locked}});
    if (site.start()) {
        for (const char *path : {"/private/report-2026.pdf", "/members/report-2026.pdf"}) {
            w.Txt_Url->setText(site.baseUrl() + path);
            w.addProject();
            wait(800);
            if (auto *login = w.findChild<LoginDialog *>(); login && login->isVisible()) {
                login->Txt_User->setText("ann");
                login->Txt_Password->setText("secret");
                wait(300);
                screenAround(login).save(out + "/login.png");
                login->reject();
                wait(300);
            }
            for (QWidget *top : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(top); box && box->isVisible()) {
                    if (box->findChild<QPushButton *>("Cmd_Cookies"))
                        screenAround(box).save(out + "/cookies.png");
                    box->close();
                }
            wait(300);
        }
    }
    // The proxy's password stays hidden in the options.
    Settings::write("Proxy", "http://ann:secret@proxy.example.lan:3128");
    w.openOptions();
    wait(600);
    if (QWidget *o = w.optionsDialog()) {
        o->grab().save(out + "/options.png");
        // The previews of the bars and of the graphs.
        if (auto *tabs = o->findChild<QTabBar *>("Choix"))
            for (int tab : {1, 2}) {
                tabs->setCurrentIndex(tab);
                wait(1200);
                o->grab().save(out + (tab == 1 ? "/options-bars.png" : "/options-graphs.png"));
            }
        if (auto *tabs = o->findChild<QTabBar *>("Choix"))
            tabs->setCurrentIndex(1);
        // The colour chooser opens over the options without an event loop of
        // its own: the picture is taken while the program runs on.
        if (auto *button = o->findChild<QPushButton *>("Cmd_Main_Bar_1"))
            button->click();
        wait(600);
        if (auto *chooser = o->findChild<QColorDialog *>())
            chooser->grab().save(out + "/options-colour.png");
    }
    return 0;
}
