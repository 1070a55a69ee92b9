/*
 * Keeps state from passing between requests, through settings on the manager and on each request.
 * The manager gets an empty cookie jar and no cache, while the request attributes switch off
 * cookies, caching and credential reuse again for that request. A separate check sorts HTTP error
 * answers from transport failures.
 */
#include "platform/network/request_policy.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>

namespace platform::network {

namespace {

class NoCookieJar : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::QNetworkCookieJar;
  QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
  bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

}  // namespace

void applyManagerPolicy(QNetworkAccessManager& manager, QNetworkRequest::RedirectPolicy redirects) {
  // The manager owns its jar, so nothing here deletes it.
  manager.setCookieJar(new NoCookieJar(&manager));
  manager.setCache(nullptr);
  manager.setRedirectPolicy(redirects);
  manager.setStrictTransportSecurityEnabled(false);
  manager.setAutoDeleteReplies(false);
}

void applyRequestPolicy(QNetworkRequest& request, QNetworkRequest::RedirectPolicy redirects,
                        const QSslConfiguration& tls) {
  // A request's own redirect attribute takes precedence over the manager's policy.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, redirects);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
  request.setSslConfiguration(tls);
}

// 302 (ProtocolInvalidOperationError) is the group's name for an HTTP 400.
bool isHTTPStatusError(QNetworkReply::NetworkError error) {
  // The content and server error groups are contiguous ranges in Qt's enum: a 404 arrives as
  // ContentNotFoundError and counts, while HostNotFoundError lies below both ranges and does not.
  const int code = error;
  return (code >= QNetworkReply::ContentAccessDenied &&
          code <= QNetworkReply::UnknownContentError) ||
         (code >= QNetworkReply::InternalServerError &&
          code <= QNetworkReply::UnknownServerError) ||
         error == QNetworkReply::ProtocolInvalidOperationError;
}

}  // namespace platform::network
