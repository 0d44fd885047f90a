#pragma once

#include "download.h"
#include "downloadfile.h"
#include "httprequest.h"
#include "serverwaits.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QNetworkAccessManager;

// Where a transfer sends its requests: the manager its next request goes through, and the
// word that a manager it used is to be let go (see NetworkThread::retireManager).
struct NetworkSource {
    std::function<std::shared_ptr<QNetworkAccessManager>()> current;
    std::function<void(const QNetworkAccessManager* stale)> retire;
};

// The work of one Download on the network thread: fetches the file into a save-file
// while its digest runs over the bytes, within the bound of its expected size (or of the
// free disk space), retries as its owner's rule says, commits the verified file and
// reports once, through ended(). This thread only moves the network's bytes on: the file
// is opened, written, hashed and committed on worker threads (see DownloadFile).
// Destroying it stops the transfer and discards a partial file; a commit under way is
// waited for.
//
// A request that waits past its time-out for an answer, or is stopped before its answer
// came, may leave its connection being made: its manager is let go, and the retry, like
// every later request, goes through another.
//
// A server that refuses a try for now (429, 503) may say how long to wait, where the retry
// rule reads it: the next try waits that long, and so do the other transfers to the host
// that share the transfer's ServerWaits. A refusal of a request sent before the host's
// pause began is that pause's refusal: it waits with the others and costs no try.
class FileTransfer : public QObject {
    Q_OBJECT

public:
    using Outcome = Download::Outcome;
    using Fault = Download::Fault;

    // `waits` is shared with the other transfers of a batch; null: the transfer's own.
    FileTransfer(NetworkSource network, DownloadTarget target, const HttpRequest::Recipe& recipe,
                 const RetryRule& retry, ServerWaits* waits = nullptr, QObject* parent = nullptr);
    ~FileTransfer() override;

    // Sends the request while a worker opens the file.
    void begin();
    // `stale` has been let go: a request still waiting in it for its answer is sent again,
    // as the same attempt, through the source's current manager.
    void leave(const QNetworkAccessManager* stale);

    // Every byte is in and the network is done with it (see Download::isCommitting()).
    bool isCommitting() const { return m_state == State::Committing; }
    // Bytes of the current attempt taken for the file.
    qint64 received() const { return m_received; }
    Download::Summary summary() const;

signals:
    // The transfer's own figures; total is -1 while unknown.
    void progress(qint64 received, qint64 total);
    // Bytes were taken for the file (see received()); the network's own figures lag.
    void taken();
    void committing();
    // A failed attempt is to be tried again, after the rule's pause.
    void retrying();
    // The next try waits this long, as the server asked.
    void waitingForServer(qint64 ms);
    // The request is sent again after a failed attempt.
    void triedAgain();
    void ended();

private:
    // Committing: the last bytes are in, and the file is being verified and committed.
    enum class State { Idle, Transferring, Waiting, Committing, Ended };

    void sendRequest();
    bool awaitsAnswer() const;
    void dropReply();
    Fault overLimitFault() const;
    void checkDeclaredLength();
    Fault append(const QByteArray& bytes);
    void take();
    void stopTransfer(Fault fault);
    void resumeReading();
    void handleFinished();
    void handleFileReport(int attempt, DownloadFile::Result result, const QString& reason);
    QString reasonFor(Fault fault) const;
    QString diskFailureText(Fault fault, const QString& reason) const;
    void settleFailure(Fault fault, bool retriable, const QString& networkText = {});
    void settleRefusal(std::optional<std::chrono::milliseconds> asked, const QString& networkText);
    void tryAgain();
    int triesSpent() const { return m_attempt - m_triesKept; }
    void finish(Outcome outcome, Fault fault = Fault::None, const QString& text = {});

    const NetworkSource m_source;
    std::shared_ptr<QNetworkAccessManager> m_network; // of the request under way, or the last
    DownloadTarget m_target;
    HttpRequest::Recipe m_recipe;
    RetryRule m_retry;
    State m_state = State::Idle;
    Outcome m_outcome = Outcome::Pending;
    Fault m_fault = Fault::None;
    QString m_errorText;
    QNetworkReply::NetworkError m_networkError = QNetworkReply::NoError;
    int m_attempt = 0;
    int m_triesKept = 0; // attempts that were refused for a host's pause already in force
    ServerWaits m_ownWaits;
    ServerWaits* const m_waits;
    ServerWaits::Clock::time_point m_sentAt; // of the request under way, or the last
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<DownloadFile> m_file;
    bool m_holdingBack = false; // the disk lags: the reply keeps the bytes for now
    qint64 m_received = 0;
    qint64 m_dropped = 0; // bytes of an error page
    qint64 m_limit = 0;
    Fault m_stopFault = Fault::None; // why this transfer aborted itself
    QTimer m_retryTimer;
};
