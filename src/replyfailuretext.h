#pragma once

#include <QString>

class QNetworkReply;

// The player's words for why a request failed, in the current language: a server's answer
// with its status and the reason in the server's own words, or the common failures of the
// connection; any other failure in the network library's text.
namespace ReplyFailureText {

QString of(const QNetworkReply* reply);

} // namespace ReplyFailureText
