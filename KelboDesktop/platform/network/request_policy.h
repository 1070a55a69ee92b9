// The request policy every HTTPS client of the program shares: no cookie is
// sent or kept, nothing is cached, no credentials are reused, redirects
// follow the caller's policy, and the program's TLS trust is used. Apply
// the manager half once when a network manager is made, the request half to
// every request sent through it. Call on the thread owning the manager.
// (The image loader then gives its own manager an HTTP cache for pictures.)
#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

namespace platform::network {

// Gives the manager a jar that neither gives nor keeps a cookie, no cache,
// no HSTS list, replies owned by the caller, and `redirects` as its policy.
void applyManagerPolicy(QNetworkAccessManager& manager, QNetworkRequest::RedirectPolicy redirects);

// Sets the request's redirect, cookie, cache and authentication attributes
// and its TLS configuration.
void applyRequestPolicy(QNetworkRequest& request, QNetworkRequest::RedirectPolicy redirects,
                        const QSslConfiguration& tls);

// Whether Qt reports `error` for an HTTP error status: such a reply is an
// answer, not a failure.
bool isHTTPStatusError(QNetworkReply::NetworkError error);

}  // namespace platform::network
