// The options dialog and the folder chooser, driven through their controls against an isolated settings store.
#include "core/settings.h"
#include "view/bar_painter.h"
#include "gui/form3.h"
#include "gui/dialog_keys.h"
#include "gui/form4.h"
#include "gui/form2.h"

#include <QtTest>
#include <QtWidgets>

namespace {
using Values = QMap<QString, QString>;
const QStringList kKeys = {"FilePath", "packsize", "modemspeed", "mainbarreback", "secbarreback", "mainbarrefor",
                           "secbarrefor", "graphback", "graphfor", "graphmodem", "ShowModem", "Proxy"};
const QStringList kDefaults = {"", "512000", "56", "16777215", "16777215", "255", "8421631", "16777215", "8421631", "0", "1", ""};

// The store's values; with a pack size given, first stores a set whose colours are distinct and no default.
Values stored(const QString &pack = {}, const QString &speed = "64")
{
    const QStringList v = {"/srv/d/", pack, speed, "1193046", "65280", "12345", "16711680", "8355711", "4210752", "255", "0", "proxy.lan:3128"};
    Values m;
    for (int i = 0; i < kKeys.size(); ++i) {
        if (!pack.isEmpty())
            Settings::write(kKeys[i], v[i]);
        m.insert(kKeys[i], Settings::read(kKeys[i], QStringLiteral("<missing>")));
    }
    return m;
}

void click(QWidget *w, const char *button)
{
    w->findChild<QAbstractButton *>(button)->click();
}

// Clicks a colour button, answers its chooser with pick (invalid: Cancel) and returns the colour it was preset to.
// Fault: a chooser with an event loop of its own; the guard ends it, and this gives an invalid colour, not a hang.
QColor chooseColour(QWidget *f, const char *button, const QColor &pick)
{
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [] { if (QWidget *m = QApplication::activeModalWidget()) m->close(); });
    guard.start(5000);
    click(f, button);
    auto *dlg = f->findChild<QColorDialog *>();
    if (!guard.isActive() || !dlg || !dlg->isVisible())
        return QColor();
    const QColor preset = dlg->currentColor();
    dlg->setCurrentColor(pick.isValid() ? pick : QColor(Qt::cyan));
    pick.isValid() ? dlg->accept() : dlg->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return preset;
}
} // namespace

class TestOptionsDialog : public QObject
{
    Q_OBJECT
    QTemporaryDir m_home, m_config;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid() && m_config.isValid());
        qputenv("ZOV_KESTRA_HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    }

    void init() { QFile::remove(Settings::filePath()); }

    void cleanup()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (!w->parentWidget())
                w->deleteLater();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Fault: a stored value shown wrongly or changed by an OK without edits; wrong defaults; an unknown pack size
    // overwritten; edits stored on Cancel or lost on OK; no return to the new-project dialog, after storing.
    void closing()
    {
        // Pack and speed stored ("": nothing stored), the pack and speed options shown, the button after the edits ("" =
        // OK without edits), the marker of the new-project dialog.
        const QStringList cases[] = {{"", "", "Opt_Pack_5mb Opt_Modem_56k", "", ""},
                                     {"2048000", "512", "Opt_Pack_2mb Opt_Modem_512k", "", ""},
                                     {"0777", "33.6", "Opt_Modem_Other", "", ""}, // an unknown pack, a typed decimal
                                     {"2048000", "64", "Opt_Pack_2mb Opt_Modem_64k", "Cmd_Annuler", ""},
                                     {"1024000", "64", "Opt_Pack_1mb Opt_Modem_64k", "Cmd_OK", "F2"}};
        for (const QStringList &c : cases) {
            const QString &pack = c[0], &picked = c[2], &button = c[3], &marker = c[4];
            QFile::remove(Settings::filePath());
            Values expected = stored(pack, c[1]);
            for (int i = 0; pack.isEmpty() && i < kKeys.size(); ++i)
                expected[kKeys[i]] = i ? kDefaults[i] : QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + "/";
            auto *f = new Form3;
            f->setFromNewProject(marker);
            QStringList shown;
            for (QRadioButton *b : f->findChildren<QRadioButton *>())
                shown << (b->isChecked() ? b->objectName() : QString());
            QCOMPARE(shown.join(' ').simplified(), picked);
            QSignalSpy toMain(f, &Form3::returnToMainWindow);
            Values whenBack;
            connect(f, &Form3::returnToNewProject, this, [&] { whenBack = stored(); });
            if (!button.isEmpty()) {
                click(f, "Opt_Pack_1mb");
                click(f, "Opt_Modem_Other");
                f->findChild<QLineEdit *>("Txt_Modem_Other")->setText("300");
                QCOMPARE(chooseColour(f, "Cmd_Graph_back", Qt::green), QColor(0x7f7f7f));
            }
            click(f, button.isEmpty() ? "Cmd_OK" : button.toLatin1().constData());
            if (button == "Cmd_OK")
                expected.insert({{"packsize", "1024000"}, {"modemspeed", "300"}, {"graphback", "65280"}});
            QCOMPARE(stored(), expected);
            QCOMPARE(toMain.count(), marker.isEmpty() ? 1 : 0);
            QCOMPARE(whenBack, marker.isEmpty() ? Values() : expected);
        }
    }

    // Faults: the proxy's password shown in clear or lost on OK (special characters included), the settings file
    // holding it readable by others; a proxy address that cannot be used stored, or refused without a message.
    void proxyField()
    {
        Settings::write("Proxy", "http://ann:p%40ss@127.0.0.1:3128");
        const struct { QString address, password, stored; } cases[] = {
            {"", "", "http://ann:p%40ss@127.0.0.1:3128"},          // shown and stored again untouched
            {"bob:x:y@proxy.lan:8080", "", "bob:x:y@proxy.lan:8080"},   // typed in the address: taken out of it
            {"none", "p@ss", "none"},
            {"socks5://127.0.0.1:1080", "", ""},                     // refused: the message names it
            {"http://bad host:3128", "", ""}};
        for (const auto &c : cases) {
            const QString before = Settings::proxy();
            auto *f = new Form3;
            auto *address = f->findChild<QLineEdit *>("Txt_Proxy"), *password = f->findChild<QLineEdit *>("Txt_Proxy_Password");
            if (!c.address.isEmpty()) {
                address->setText(c.address);
                password->setText(c.password);
            } else {
                QCOMPARE(address->text() + '|' + password->text(), "http://ann@127.0.0.1:3128|p@ss");
            }
            QCOMPARE(password->echoMode(), QLineEdit::Password);
            f->show();
            click(f, "Cmd_OK");
            QVERIFY(password->text().isEmpty() || !address->text().contains(password->text()));
            QCOMPARE(Settings::proxy(), c.stored.isEmpty() ? before : c.stored);
            auto *box = f->findChild<QMessageBox *>();
            QCOMPARE(f->isVisible(), c.stored.isEmpty());
            QVERIFY(c.stored.isEmpty() ? box && box->text().startsWith("The proxy ") && box->text().contains(c.address) : !box);
            if (c.stored.contains('@'))
                QCOMPARE(QFile::permissions(Settings::filePath()) & 0x0077, 0);
        }
    }

    // Fault: a button setting another colour, a chooser not preset, a cancel that changes it, a "Default" reaching across.
    void colourButtons()
    {
        const char *buttons[] = {"Cmd_Main_Bar_1", "Cmd_Sec_Bar_1", "Cmd_Main_Bar_2", "Cmd_Sec_Bar_2",
                                 "Cmd_Graph_back", "Cmd_Graph_for", "Cmd_Graph_modem_color"};
        Values expected = stored("2048000");
        auto *f = new Form3;
        for (int i = 0; i < 7; ++i) {
            const QString key = kKeys[i + 3];
            QCOMPARE(packedFromColor(chooseColour(f, buttons[i], QColor())), expected[key].toLongLong());
            QCOMPARE(packedFromColor(chooseColour(f, buttons[i], QColor(10 + i, 20, 30))), expected[key].toLongLong());
            expected[key] = QString::number(1971210 + i); // blue 30, green 20, red 10 + i
        }
        click(f, "Cmd_OK");
        QCOMPARE(stored(), expected);
        for (const auto &[byDefault, from, to] : {std::tuple{"Cmd_Barre_Default", 3, 7}, {"Cmd_Graph_Default", 7, 11}}) {
            click(f = new Form3, byDefault);
            click(f, "Cmd_OK");
            for (int k = from; k < to; ++k)
                expected[kKeys[k]] = kDefaults[k];
            QCOMPARE(stored(), expected);
        }
    }

    // Fault: the folder chooser away from the stored folder (or scrolled off it), or the pick not handed back.
    void folderChooser()
    {
        const QString start = QDir::cleanPath(m_home.path()) + "/d55/", films = start + "films";
        for (int i = 0; i < 80; ++i)
            QVERIFY(QDir().mkpath(m_home.path() + QString("/d%1").arg(i, 2, 10, QChar('0'))));
        QVERIFY(QDir().mkpath(films));
        Settings::write("FilePath", start);
        auto *f = new Form3;
        click(f, "Command1");
        auto *chooser = f->findChild<Form4 *>();
        auto *tree = chooser->findChild<QTreeView *>("Dir");
        QCOMPARE(chooser->findChild<QLineEdit *>("Txt_New_path")->text(), start);
        QTRY_VERIFY(tree->viewport()->rect().contains(tree->visualRect(tree->currentIndex()))
                    && tree->currentIndex().data().toString() == "d55");
        tree->setCurrentIndex(qobject_cast<QFileSystemModel *>(tree->model())->index(films));
        click(chooser, "Cmd_OK");
        QCOMPARE(f->findChild<QLineEdit *>("Txt_Download_Path")->text(), films + "/");
    }

    // Fault: tabs resizing the options; a dialog deaf to Esc or Enter, or accepting on Esc, or opened off its parent.
    void dialogBehaviour()
    {
        QWidget anchor;
        anchor.setGeometry(40, 30, 720, 540); // inside the 800 x 600 offscreen screen
        anchor.show();
        auto *options = new Form3;
        options->show();
        const QSize size = options->size();
        for (const char *tab = "0102120"; *tab; ++tab) { // every tab after every other
            options->findChild<QTabBar *>("Choix")->setCurrentIndex(*tab - '0');
            QCoreApplication::processEvents();
            QCOMPARE(options->size(), size);
        }
        // Each dialog and the signal that says it accepted (the options say it by storing the typed path).
        const std::pair<std::function<QWidget *()>, const char *> dialogs[] = {
            {[] { return new Form2; }, SIGNAL(downloadConfirmed(QByteArray))},
            {[&] { return new Form4(&anchor); }, SIGNAL(pathChosen(QString))},
            {[] { return new Form3; }, nullptr}};
        for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter})
            for (const auto &[make, signal] : dialogs) {
                QPointer<QWidget> d = make();
                QSignalSpy accepted(d, signal ? signal : SIGNAL(returnToMainWindow()));
                if (auto *path = d->findChild<QLineEdit *>("Txt_Download_Path")) path->setText("/typed/"); // Esc first: not stored
                DialogKeys::centreOn(d, &anchor);
                d->show();
                QVERIFY2((d->geometry().center() - anchor.geometry().center()).manhattanLength() <= 2, d->metaObject()->className());
                QTest::keyClick(d->findChild<QLineEdit *>(), Qt::Key(key)); // a child that passes the key on
                QTRY_VERIFY(!d || !d->isVisible());
                QCOMPARE(signal ? accepted.count() == 1 : Settings::filePathSetting() == "/typed/", key != Qt::Key_Escape);
            }
    }
};

QTEST_MAIN(TestOptionsDialog)
#include "test_options_dialog.moc"
