#pragma once
#include <QByteArray>
#include <QNetworkProxy>
#include <QProcessEnvironment>
#include <QString>

// The proxy a connection to a server goes through, chosen as curl chooses it.
//
// The setting "Proxy" comes first: an address ("http://user:password@proxy:3128",
// "proxy:3128", "proxy"; the port defaults to 1080 as in curl), or the word "none"
// for no proxy at all; empty, the environment decides:
// - https addresses: https_proxy, else HTTPS_PROXY; ftp: ftp_proxy, else FTP_PROXY;
//   http: http_proxy only (HTTP_PROXY is what a web server sets from a request's
//   "Proxy:" header, so curl does not trust it, nor do we);
// - then all_proxy, else ALL_PROXY;
// - no_proxy, else NO_PROXY, names the servers reached directly (see exempt()),
//   whichever of the setting or the environment named the proxy.
// An empty variable counts as unset. Loopback servers are not exempt by
// themselves (curl does not exempt them either): list them in no_proxy.
// Only HTTP proxies are understood; any other kind of proxy address is an
// error that names the address, never a silent direct connection.
class ProxyChoice
{
public:
    ProxyChoice() = default;  // straight to the server

    // For a connection of scheme ("http", "https", "ftp") to server ("host" or
    // "host:port"; the scheme's own port without one), from the setting (or the
    // override) and this process's environment.
    static ProxyChoice forServer(const QString &scheme, const QString &server);
    // The same from the setting's text and an environment.
    static ProxyChoice choose(const QString &setting, const QProcessEnvironment &env, const QString &scheme,
                              const QString &host, quint16 port);
    // Whether a no_proxy list exempts host:port. Entries are separated by commas
    // or blanks; "*" exempts every server; a name matches itself and every name
    // under it ("example.com" and ".example.com" both match "www.example.com",
    // not "badexample.com"), case aside and trailing dots aside; an address
    // matches itself or, written "192.168.0.0/16", its network (IPv6 too, with or
    // without brackets); an entry with ":port" matches that port only.
    static bool exempt(const QString &noProxy, const QString &host, quint16 port);
    // Stands for the setting in this process (zov-kestra-get --proxy); a null
    // string gives the setting back.
    static void setOverride(const QString &text);
    // Why a proxy setting (an address, "none" or empty) cannot be used; empty
    // when it can. The message names the address as given.
    static QString problemWith(const QString &setting) { return fromAddress(setting.trimmed()).error(); }

    bool isDirect() const { return m_proxy.type() == QNetworkProxy::NoProxy && m_error.isEmpty(); }
    // An HttpProxy with the proxy's login, or NoProxy.
    const QNetworkProxy &proxy() const { return m_proxy; }
    // "host:port" of the proxy, as messages name it.
    QString name() const;
    // "Basic ..." for a Proxy-Authorization line; empty without a login.
    QByteArray authorization() const;
    // Why the proxy address cannot be used; empty when it can.
    QString error() const { return m_error; }

private:
    // The proxy an address names ("none" and "" give no proxy).
    static ProxyChoice fromAddress(const QString &text);

    QNetworkProxy m_proxy{QNetworkProxy::NoProxy};
    QString m_error;
};
