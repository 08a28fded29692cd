#include "core/program_folder.h"
#include "core/settings.h"
#include "core/winsock.h"
#include "engine/url_probe.h"
#include "support/ftp_server.h"
#include "support/test_http_server.h"

#include <QtTest>

namespace {
const QString kUnable = QStringLiteral("Unable to use the high speed download method on this server !");
const QString kNotFile = QStringLiteral("File not found or the URL don't point on a file !");
const QString kFtpError = QStringLiteral("Unable to use the high speed download method on this server or file not found !");
const QByteArray kEtag = "\"v1\"", kDate = "Sat, 05 Dec 2026 10:00:00 GMT";
const QByteArray kBin = "Content-Type: application/octet-stream";
const QList<QByteArray> kValidators = {"ETag: " + kEtag, "Last-Modified: " + kDate};

QByteArray head(int status, QList<QByteArray> lines, const QList<QByteArray> &more = {})
{
    return TestHttpServer::head(status, "X", lines + more);
}
QByteArray partial(const QByteArray &range, const QByteArray &length)
{
    return head(206, {kBin, "Content-Range: bytes " + range, "Content-Length: " + length}, kValidators);
}

// One probe run: "size name ranges" of a success or the message of a failure.
struct Outcome { QString text, urlText; ProbeResult result; };

Outcome runProbe(UrlProbe &probe, const QString &url)
{
    Outcome o;
    QObject ctx;
    QObject::connect(&probe, &UrlProbe::succeeded, &ctx, [&](const ProbeResult &r) {
        o.text += QStringLiteral("%1 %2 %3").arg(r.fileSize).arg(r.projectName, r.rangesSupported ? "ranges" : "whole");
        o.result = r;
    });
    QObject::connect(&probe, &UrlProbe::failed, &ctx, [&](const QString &title, const QString &text) { o.text += title + ": " + text; });
    QObject::connect(&probe, &UrlProbe::urlTextChanged, &ctx, [&](const QString &t) { o.urlText = t; });
    QSignalSpy finished(&probe, &UrlProbe::finished);
    probe.start(url);
    if (finished.isEmpty() && !finished.wait(60000))
        o.text += " (no end)";
    o.text.remove(QStringLiteral("Error: ")); // a second report stays visible after the first
    return o;
}
} // namespace

class TestUrlProbe : public QObject
{
    Q_OBJECT
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("ZOV_KESTRA_HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_home.path() + QStringLiteral("/config")).toUtf8());
        Settings::write(QStringLiteral("packsize"), 1024000);
    }

    // Fault: an "ftp" host probed over HTTP or the reverse. No answer is awaited from these hosts.
    void ftpOrHttp()
    {
        for (const char *url : {"http://ftp.h.invalid/f.bin", "ftp.h.invalid/f.bin", "FTP://h.invalid/f.bin"}) {
            UrlProbe probe;
            probe.start(url);
            QCOMPARE(probe.isFtp(), qstrncmp(url, "http", 4) != 0);
        }
    }

    // What the probe makes of each answer to typed, followed by body bytes that look like another header. "sent": the
    // request target the server must get, after the host ("" = typed); piece > 0: sent in pieces.
    void answers()
    {
        const QByteArray len = "Content-Length: 100", small = partial("0-4241/4242", "4242");
        const struct { QString name, typed, sent; QByteArray answer; int piece; QString outcome; } cases[] = {
            // Fault: ranges assumed, or validators invented, for a plain 200.
            {"200: no ranges", "/f.zip", "", head(200, {kBin, "Content-Length: 7"}), 0, "7 f whole"},
            // Fault: the length of a capped answer taken for the file's size, or a total beyond 4 GiB cut.
            {"capped 206", "/d/c.bin", "", partial("0-1048575/5000000000", "1048576"), 0, "5000000000 c ranges"},
            // Fault: an empty file refused as "not found".
            {"empty file, 416", "/e.txt", "", head(416, {"Content-Type: text/html", "Content-Range: bytes */0"}, kValidators), 0,
             "0 e ranges"},
            // Fault: a header judged before it is whole, or body bytes judged as a header.
            {"one byte at a time", "/z.zip", "", small, 1, "4242 z ranges"},
            // Fault: a raw space breaks the request line; the fragment is sent or named; the name not decoded.
            {"space and fragment", "/d/my file.zip#x", "/d/my%20file.zip", small, 0, "4242 my file ranges"},
            {"text/html", "/f.zip", "", head(200, {"Content-Type: Text/HTML", len}), 0,
             kNotFile + "\r\nThe address leads to a web page (text/html), not to a file."},
            // Faults: an answer without a length refused, or given ranges or a size; a length that does not read
            // taken for one.
            {"chunked", "/f.zip", "", head(200, {kBin, "Transfer-Encoding: chunked"}), 0, "-1 f whole"},
            {"range of unknown total", "/f.zip", "", partial("0-99/*", "100"), 0, "-1 f whole"},
            {"length not a number", "/f.zip", "", head(200, {kBin, "Content-Length: 12x"}), 0, kUnable},
            // Fault: any 416 taken for an empty file; a 206 not from byte 0 taken for the file.
            {"416 of a non-empty file", "/f.zip", "", head(416, {kBin, "Content-Range: bytes */5"}), 0,
             kNotFile + "\r\nThe server answered \"HTTP/1.1 416 X\"."},
            {"206 not from byte 0", "/f.zip", "", partial("100-199/1000", "100"), 0, kUnable},
            {"empty base name", "/.profile", "", small, 0, kNotFile},
            {"no status line", "/f.zip", "", "garbage\r\n" + kBin + "\r\n" + len + "\r\n\r\n", 0,
             kNotFile + "\r\nThe server answered \"garbage\"."}};
        for (const auto &c : cases) {
            const QString sent = c.sent.isEmpty() ? c.typed : c.sent;
            TestHttpServer server;
            server.setHandler([&](const TestRequest &, TestConnection *conn) {
                const QByteArray all = c.answer + "HTTP/1.1 500 Oops\r\nContent-Type: text/html\r\n\r\n";
                c.piece ? (void)conn->sendChunked(all, c.piece, 2) : (void)conn->send(all);
            });
            QVERIFY(server.start());
            UrlProbe probe;
            for (int round = 0; round < 2; ++round) { // nothing of one probe stays for the next
                server.clearRecords();
                const Outcome o = runProbe(probe, server.baseUrl() + c.typed);
                QCOMPARE(c.name + ": " + o.text, c.name + ": " + c.outcome);
                QCOMPARE(probe.probeSocket()->State(), 0);
                QCOMPARE(server.requests().size(), 1);
                QCOMPARE(o.urlText, server.hostPort() + sent);
                QCOMPARE(server.requests().first().raw, "GET " + sent.toUtf8() + " HTTP/1.1\r\n"
                         "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\nAccept-Language: fr\r\n"
                         "User-Agent: ZOV-Kestra-Download/2.0\r\nRange: bytes=0-1048575\r\nHost: "
                         + server.hostPort().toUtf8() + "\r\nConnection: Keep-Alive\r\n\r\n");
                if (o.result.url.isEmpty())
                    continue; // refused
                QCOMPARE(o.result.url, server.hostPort() + sent);
                QCOMPARE(o.result.packSize, o.result.rangesSupported ? 1024000 : o.result.fileSize);
                // Fault: the file's validators lost, or taken from another answer.
                QCOMPARE(o.result.etag + o.result.lastModified, c.answer.contains("ETag") ? kEtag + kDate : QByteArray());
            }
        }
    }

    // Fault: an address gives the server orders. A CR, LF or NUL escaped in the address (each part: test_url_helpers), typed
    // or in a redirection's Location ("/r" answers 302 to it), would end the request line, Host line or FTP command early and
    // send "DELE" as a command or header of its own; a gopher:// address was fetched as HTTP. Each is refused before a byte
    // of it goes out, with the cause under the refusal. "HOST" is the test server, HTTP and FTP alike; cause "" = fetched.
    void addressesGiveNoOrders_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("cause");
        const QString escaped = "The address holds an escaped line break or NUL byte (%0D, %0A or %00).";
        const QString gopher = "Unsupported scheme \"gopher\": only http, https and ftp addresses can be downloaded.";
        QTest::newRow("ftp password") << "ftp://bob:pw%0d%0aDELE%20victim.txt@HOST/f3.bin" << "" << escaped;
        QTest::newRow("http path, NUL") << "http://HOST/f%00%0aDELE:%201.bin" << "" << escaped;
        QTest::newRow("raw line break") << "http://HOST/f.bin\r\nDELE: 1" << "" << "The address holds a control character.";
        QTest::newRow("Location, http path") << "http://HOST/r" << "/f.bin%0d%0aDELE:%201" << escaped;
        QTest::newRow("Location, ftp password") << "http://HOST/r" << "ftp://bob:pw%0d%0aDELE%20victim.txt@HOST/f3.bin"
                                                << escaped;
        QTest::newRow("gopher") << "gopher://HOST/f.bin" << "" << gopher;
        QTest::newRow("Location, gopher") << "http://HOST/r" << "gopher://HOST/f.bin" << gopher;
        // Fault: "user:pw@" sent in the Host line instead of as Basic authorization.
        QTest::newRow("http login") << "http://user:pw@HOST/f.bin" << "" << "";
    }

    void addressesGiveNoOrders()
    {
        QFETCH(QString, url);
        QFETCH(QString, location);
        QFETCH(QString, cause);
        TestHttpServer server;
        QByteArray received; // bytes of no complete HTTP request (FTP commands)
        server.setConnectHandler([&](TestConnection *conn) {
            QObject::connect(conn->socket(), &QTcpSocket::readyRead, conn, [&, conn] { received += conn->pending(); });
        });
        server.setHandler([&](const TestRequest &req, TestConnection *c) {
            c->send(req.target == "/r" ? head(302, {kBin, "Location: " + location.toUtf8()}) : partial("0-4/5", "5") + "hello");
        });
        QVERIFY(server.start());
        location.replace("HOST", server.hostPort());
        UrlProbe probe;
        probe.findChild<QTimer *>(QStringLiteral("Timer_Test_FTP"))->setInterval(300);
        const Outcome o = runProbe(probe, url.replace("HOST", server.hostPort()));
        for (const TestRequest &r : server.requests())
            received += r.raw;
        QVERIFY2(!received.contains("DELE"), received.constData());
        QCOMPARE(server.connectionCount(), cause.isEmpty() || !location.isEmpty() ? 1 : 0);
        if (!cause.isEmpty()) {
            QCOMPARE(o.text, kNotFile + "\r\n" + cause);
            return;
        }
        QCOMPARE(o.text, QString("5 f ranges"));
        const TestRequest &r = server.requests().first();
        QCOMPARE(r.target + " " + r.header("Host") + " " + r.header("Authorization"),
                 "/f.bin " + server.hostPort().toUtf8() + " Basic " + QByteArray("user:pw").toBase64());
    }

    // Fault: a probe left waiting forever, or reporting the wrong trouble. (A server that refuses or hangs up at once:
    // test_new_project.)
    void noUsableAnswer()
    {
        TestHttpServer server;
        QVERIFY(server.start());
        UrlProbe probe;
        probe.setTimeoutInterval(300);
        const QString noAnswer = "Unable to connect to website !\r\n" + server.hostPort() + "/f.bin";
        QCOMPARE(runProbe(probe, server.baseUrl() + "/f.bin").text, noAnswer); // silent server
        server.setHandler([&](const TestRequest &, TestConnection *c) { c->send("HTTP/1.1 206 OK\r\n" + kBin + "\r\n").close(); });
        QCOMPARE(runProbe(probe, server.baseUrl() + "/f.bin").text, kUnable); // hangs up inside the header
    }

    // Fault: two names made within one second equal (the second project overwrites the first); a fixed-width fraction.
    void nameClash()
    {
        const QString store = ProgramFolder::projectsDir();
        QFile taken(store + "taken");
        QVERIFY(QDir().mkpath(store + "clash") && taken.open(QIODevice::WriteOnly)); // a plain file counts too
        for (const auto &[base, seconds, name] : QList<std::tuple<QString, double, QString>>{
                 {"clash", 64547.123, "clash_64547.12"}, {"clash", 64547.6, "clash_64547.6"}, {"taken", 5.25, "taken_5.25"},
                 {"clash", 0.001, "clash_0.001"}, {"clash", 86399.0, "clash_86399"}, {"free", 5.25, "free"}})
            QCOMPARE(UrlProbe::projectNameFor(base, store, seconds), name);
    }

    // Fault: the probe misreads a real FTP server (pyftpdlib) or its 550, or asks for a file by its escapes.
    void ftpServer()
    {
        QTemporaryDir root;
        QFile f(root.path() + "/a b.bin");
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(QByteArray(1234567, 'k')) == 1234567);
        FtpServer ftp;
        QVERIFY2(ftp.start(root.path()), qPrintable(ftp.lastError()));
        UrlProbe probe;
        const Outcome o = runProbe(probe, ftp.baseUrl() + "/a b.bin");
        QCOMPARE(o.text, "1234567 a b ranges");
        QVERIFY(o.result.ftp && o.result.etag.isEmpty() && o.result.packSize == 1024000 && o.result.url == ftp.hostPort() + "/a%20b.bin");
        QCOMPARE(runProbe(probe, ftp.baseUrl() + "/missing.bin").text, kFtpError);
    }

    // A scripted FTP server; "@" stands for the greeting and log-in replies, each piece 40 ms after the previous one.
    void ftpReplies()
    {
        const struct { QString name, path; QList<QByteArray> pieces; QString outcome; } cases[] = {
            {"beyond 2 GiB", "/dir/x.iso", {"@", "213 6000000000\r\n"}, "6000000000 x ranges"},
            {"split, trailing text", "/s.bin", {"@", "21", "3 40", "96 bytes\r\n"}, "4096 s ranges"},
            {"not a number", "/s.bin", {"@", "213 99999999999999999999\r\n"}, kUnable},
            {"greeting holds 500", "/s.bin", {"220 at most 500 users\r\n", "213 10\r\n"}, kFtpError},
            {"no decisive reply", "/s.bin", {"@"}, kNotFile}};
        for (const auto &c : cases) {
            TestHttpServer server;
            QByteArray received; // no request header ever ends, so the connection keeps every byte
            bool gone = false;
            server.setConnectHandler([&](TestConnection *conn) {
                QObject::connect(conn, &TestConnection::disconnected, conn, [&] { gone = true; });
                QObject::connect(conn->socket(), &QTcpSocket::readyRead, conn, [&, conn] { received = conn->pending(); });
                for (const QByteArray &p : c.pieces)
                    conn->pause(40).send(p == "@" ? "220 ready\r\n331 ok\r\n230 in\r\n200 binary\r\n" : p);
            });
            QVERIFY(server.start());
            UrlProbe probe;
            probe.findChild<QTimer *>(QStringLiteral("Timer_Test_FTP"))->setInterval(c.outcome == kNotFile ? 300 : 3000);
            QCOMPARE(c.name + ": " + runProbe(probe, "ftp://" + server.hostPort() + c.path).text, c.name + ": " + c.outcome);
            QTRY_VERIFY(gone);
            // The whole batch at once, without waiting for the greeting, then QUIT.
            QCOMPARE(received, "User anonymous\r\nPass " + QByteArray(UrlProbe::AnonymousPassword) + "\r\nTYPE I\r\nSIZE "
                     + c.path.toUtf8() + "\r\nREST 10\r\nQUIT\r\n");
        }
    }
};

QTEST_GUILESS_MAIN(TestUrlProbe)
#include "test_url_probe.moc"
