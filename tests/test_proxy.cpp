// Proxies: which one a connection takes (the setting, the environment as curl
// reads it, no_proxy), and zov-kestra-get through a real tinyproxy to the tests'
// own nginx, plain and TLS, with and without the proxy's login.
#include "core/proxy_choice.h"
#include "support/nginx_server.h"
#include "support/proxy_server.h"
#include "support/test_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

class TestProxy : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    NginxServer m_nginx;
    ProxyServer m_open, m_login;
    quint16 m_closed = 0;  // a port nothing listens on
    QString path(const QString &name) const { return m_dir.path() + "/" + name; }

private slots:
    void initTestCase()
    {
        QProcess sh;
        sh.setWorkingDirectory(m_dir.path());
        sh.start("/bin/sh", {"-ec", R"(key() { openssl ecparam -name prime256v1 -genkey -noout -out $1.key; }
            key ca; openssl req -x509 -new -key ca.key -out ca.pem -days 2 -subj /CN=ca
            cert() { key $1; openssl req -new -key $1.key -out $1.csr -subj /CN=$1; echo subjectAltName=$2 >$1.ext
                     openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $1.pem -days 2 -extfile $1.ext; }
            cert good IP:127.0.0.1; cert wronghost DNS:other.invalid)"});
        QVERIFY2(sh.waitForFinished(60000) && sh.exitCode() == 0, sh.readAllStandardError().constData());
        for (QString c : {"good", "wronghost"})
            m_nginx.addTls(path(c + ".pem"), path(c + ".key"));
        QVERIFY(QDir().mkpath(path("www")));
        QVERIFY(TestFiles::write(path("www/f.bin"), TestFiles::randomBytes(3 << 20, 7)));
        QVERIFY2(m_nginx.start(path("www")), qPrintable(m_nginx.lastError()));
        QVERIFY2(m_open.start(), qPrintable(m_open.lastError()));
        QVERIFY2(m_login.start("zov", "pr0xy", m_nginx.tlsPort(0)), qPrintable(m_login.lastError()));
        const QList<quint16> free = freeListenPorts(1);
        QVERIFY(!free.isEmpty());
        m_closed = free.first();
    }

    void cleanupTestCase()
    {
        m_open.stop();
        m_login.stop();
        m_nginx.stop();
    }

    // Rows: the Proxy setting, the environment, the address's scheme, host and port, then "host:port", "direct",
    // or the start of the error.
    void choice()
    {
        const auto np = [](const QString &list) { return QStringList{"http_proxy=p:1", "NO_PROXY=" + list}; };
        const struct { QString name, setting; QStringList env; QString scheme, host; int port; QString chosen; } cases[] = {
            // Faults: the scheme's variable not read, or read in the wrong order; HTTP_PROXY
            // trusted (a web server sets it from a request header); https falling back to
            // http_proxy (Qt's way, not curl's); all_proxy unused; an empty variable taken.
            {"http_proxy", "", {"http_proxy=http://p:3128"}, "http", "h", 80, "p:3128"},
            {"HTTP_PROXY ignored", "", {"HTTP_PROXY=p:3128"}, "http", "h", 80, "direct"},
            {"https not from http_proxy", "", {"http_proxy=p:1"}, "https", "h", 443, "direct"},
            {"HTTPS_PROXY", "", {"HTTPS_PROXY=q:8080"}, "https", "h", 443, "q:8080"},
            {"lower case first", "", {"https_proxy=a:1", "HTTPS_PROXY=b:2"}, "https", "h", 443, "a:1"},
            {"ftp_proxy", "", {"FTP_PROXY=f:21", "http_proxy=p:1"}, "ftp", "h", 21, "f:21"},
            {"all_proxy, port 1080", "", {"https_proxy=", "ALL_PROXY=http://c"}, "https", "h", 443, "c:1080"},
            {"nothing set", "", {}, "http", "h", 80, "direct"},
            // Faults: the setting not first, "none" not obeyed, no_proxy not applied to the setting.
            {"setting first", "s:5", {"http_proxy=p:1"}, "http", "h", 80, "s:5"},
            {"setting none", "none", {"http_proxy=p:1"}, "http", "h", 80, "direct"},
            {"setting, no_proxy", "s:5", {"no_proxy=h"}, "http", "h", 80, "direct"},
            // Faults: another kind of proxy used as an HTTP one, or dropped silently (a direct connection).
            {"socks refused", "", {"all_proxy=socks5://x:1"}, "https", "h", 443, "The proxy socks5://x:1 is not an HTTP proxy"},
            {"unreadable", "http://[x", {}, "http", "h", 80, "The proxy address http://[x cannot be read"},
            // no_proxy as curl reads it, with ports. Faults: plain suffix matching (badexample.com),
            // dots or case not ignored, "*" not exempting all, a port entry matching every port,
            // addresses and networks compared as text, NO_PROXY unread, loopback exempt by itself.
            {"np name", "", np("example.com"), "http", "www.example.com", 80, "direct"},
            {"np itself", "", np(".example.com"), "http", "example.com", 80, "direct"},
            {"np not a suffix", "", np("example.com"), "http", "badexample.com", 80, "p:1"},
            {"np dots, case", "", np("EXAMPLE.com."), "http", "www.example.com.", 80, "direct"},
            {"np *.name", "", np("*.example.com"), "http", "a.example.com", 80, "direct"},
            {"np star", "", np("*"), "http", "anything", 80, "direct"},
            {"np list", "", np("a.org, b.org  c.org"), "http", "x.c.org", 80, "direct"},
            {"np port", "", np("example.com:8080"), "http", "example.com", 8080, "direct"},
            {"np other port", "", np("example.com:8080"), "http", "example.com", 80, "p:1"},
            {"np address", "", np("127.0.0.1"), "http", "127.0.0.1", 80, "direct"},
            {"np network", "", np("10.0.0.0/8"), "http", "10.1.2.3", 80, "direct"},
            {"np outside", "", np("10.0.0.0/8"), "http", "127.0.0.1", 80, "p:1"},
            {"np v6", "", np("[::1]:8080"), "http", "[::1]", 8080, "direct"},
            {"np v6 bare", "", np("::1"), "http", "::1", 80, "direct"},
            {"np loopback not implied", "", np("example.com"), "http", "localhost", 80, "p:1"},
            {"np name is no address", "", np("localhost"), "http", "127.0.0.1", 80, "p:1"}};
        for (const auto &c : cases) {
            QProcessEnvironment e;
            for (const QString &kv : c.env)
                e.insert(kv.section('=', 0, 0), kv.section('=', 1));
            const ProxyChoice p = ProxyChoice::choose(c.setting, e, c.scheme, c.host, quint16(c.port));
            const QString got = !p.error().isEmpty() ? p.error() : p.isDirect() ? QString("direct") : p.name();
            QVERIFY2(got.startsWith(c.chosen), qPrintable(c.name + ": " + got));
        }
        // Fault: the login of the proxy's address lost or not decoded.
        const ProxyChoice login = ProxyChoice::choose("http://u%40x:p%3Aw@p:3", {}, "http", "h", 80);
        QCOMPARE(login.authorization(), "Basic " + QByteArray("u@x:p:w").toBase64());
        QCOMPARE(login.proxy().user(), QString("u@x"));
    }

    void throughProxy_data()
    {
        QTest::addColumn<QString>("address");   // on the tests' nginx
        QTest::addColumn<QStringList>("env");   // variables besides the system's
        QTest::addColumn<QStringList>("args");  // options before the address
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("said");      // in zov-kestra-get's messages
        QTest::addColumn<QString>("via");       // "open", "login" or "": the proxy that must carry every request
        const QString plain = m_nginx.baseUrl() + "/f.bin";
        const QString tls = QString("https://127.0.0.1:%1/f.bin").arg(m_nginx.tlsPort(0));
        const QString login = QString("http://zov:pr0xy@127.0.0.1:%1").arg(m_login.port());
        const QStringList none;
        // Faults: the probe or a slot going round the proxy; a plain request sent with a
        // path only (the proxy cannot tell where to); a tunnel not asked (TLS to the proxy).
        QTest::newRow("http, http_proxy") << plain << QStringList{"http_proxy=" + m_open.address()} << none << 0 << "" << "open";
        QTest::newRow("https, https_proxy") << tls << QStringList{"https_proxy=" + m_open.address()} << none << 0 << "" << "open";
        // Faults: the setting unread; no_proxy unread (the proxy used anyway).
        QTest::newRow("http, setting") << plain << QStringList{"CONFIG:" + m_open.address()} << none << 0 << "" << "open";
        QTest::newRow("https, no_proxy") << tls << QStringList{"https_proxy=" + m_open.address(), "no_proxy=127.0.0.1"} << none << 0 << "" << "";
        // Faults: the proxy's login not sent (no Proxy-Authorization; no login given to the tunnel).
        QTest::newRow("http, login") << plain << none << QStringList{"--proxy", login} << 0 << "" << "login";
        QTest::newRow("https, login") << tls << none << QStringList{"--proxy", login} << 0 << "" << "login";
        // Faults: the certificate checked against the proxy's name or not at all through a tunnel.
        QTest::newRow("https, wrong host") << QString("https://127.0.0.1:%1/f.bin").arg(m_nginx.tlsPort(1)) << none
                                           << QStringList{"--proxy", m_open.address()} << 2 << "was made for another host name" << "";
        // Fault: a tunnel the proxy refused (403) told as a network failure or as the server's refusal.
        QTest::newRow("https, tunnel refused") << QString("https://127.0.0.1:%1/f.bin").arg(m_nginx.tlsPort(1)) << none
                                               << QStringList{"--proxy", login} << 2
                                               << QString("The proxy 127.0.0.1:%1 refused the connection to 127.0.0.1:%2").arg(m_login.port()).arg(m_nginx.tlsPort(1)) << "";
        // A proxy that refuses is named, not taken for the server or the user's network.
        const QString closed = QString("127.0.0.1:%1").arg(m_closed);
        for (const QString &a : {plain, tls}) {
            const QString kind = a.startsWith("https") ? "https" : "http";
            QTest::newRow(qPrintable(kind + ", refused")) << a << none << QStringList{"--proxy", closed} << 2
                                                          << "The proxy " + closed + " refused the connection" << "";
            QTest::newRow(qPrintable(kind + ", 407")) << a << QStringList{kind + "_proxy=" + m_login.address()} << none << 2
                                                      << QString("The proxy 127.0.0.1:%1 asks for a user name and password").arg(m_login.port()) << "";
        }
    }

    void throughProxy()
    {
        QFETCH(QString, address);
        QFETCH(QStringList, env);
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, said);
        QFETCH(QString, via);
        const QString tag = QString(QTest::currentDataTag()).replace(QRegularExpression("\\W"), "_");
        const QString home = path("home-" + tag), out = path("out-" + tag);
        QStringList environment;
        for (const QString &kv : QProcess::systemEnvironment()) {
            const QString name = kv.section('=', 0, 0).toLower();
            if (!name.endsWith("_proxy"))  // the machine's own proxies stay out
                environment << kv;
        }
        environment << "ZOV_KESTRA_HOME=" + home << "XDG_CONFIG_HOME=" + home + "/config";
        for (const QString &kv : env) {
            if (kv.startsWith("CONFIG:"))
                QVERIFY(QDir().mkpath(home + "/config")
                        && TestFiles::write(home + "/config/zov-kestra-get.ini", "[options]\nProxy=" + kv.mid(7).toUtf8() + "\n"));
            else
                environment << kv;
        }
        ProxyServer *proxy = via == "login" ? &m_login : &m_open;
        const qsizetype proxyBefore = proxy->requests().size();
        const int tunnelsBefore = proxy->upstreamConnections(m_nginx.tlsPort(0));
        const qsizetype nginxBefore = m_nginx.accessLog().size();

        QProcess p;
        p.setEnvironment(environment);
        p.start(ZK_BINARY_DIR "/zov-kestra-get", QStringList{"--ca-certificate", path("ca.pem"), "--dest", out, "--pack-size", "262144"}
                                                   + args + QStringList{address});
        QVERIFY(QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, 120000));
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(p.exitCode() == code, err.constData());
        QVERIFY2(err.contains(said.toUtf8()), err.constData());
        if (code != 0)
            return;
        const auto sha = [](const QByteArray &b) { return QCryptographicHash::hash(b, QCryptographicHash::Sha256); };
        QCOMPARE(sha(TestFiles::read(out + "/f.bin")), sha(TestFiles::read(path("www/f.bin"))));

        // Every request nginx answered came through the proxy: plain ones one by one
        // (absolute addresses), TLS ones one tunnel per connection.
        const QList<NginxServer::LogRecord> served = m_nginx.accessLog().mid(nginxBefore);
        const QList<QByteArray> carried = proxy->requests().mid(proxyBefore);
        const int tunnels = proxy->upstreamConnections(m_nginx.tlsPort(0)) - tunnelsBefore;
        QVERIFY(!served.isEmpty());
        if (via.isEmpty()) {
            QVERIFY2(carried.isEmpty(), carried.join('\n').constData());
            return;
        }
        if (address.startsWith("https")) {
            QSet<qint64> connections;
            for (const auto &r : served)
                connections.insert(r.connection);
            // A tunnel may end unused (a slot left without work); a connection
            // nginx saw outside every tunnel went round the proxy. With a login
            // Qt asks once without it, gets 407, then asks with it.
            QVERIFY2(tunnels >= connections.size(), qPrintable(QString("%1 tunnels, %2 connections").arg(tunnels).arg(connections.size())));
            QCOMPARE(carried.size(), via == "login" ? 2 * tunnels : tunnels);
            for (const QByteArray &r : carried)
                QCOMPARE(r, QString("CONNECT 127.0.0.1:%1 HTTP/1.1").arg(m_nginx.tlsPort(0)).toUtf8());
        } else {
            QCOMPARE(carried.size(), served.size());
            for (const QByteArray &r : carried)
                QCOMPARE(r, "GET " + address.toUtf8() + " HTTP/1.1");
        }
    }
};

QTEST_GUILESS_MAIN(TestProxy)
#include "test_proxy.moc"
