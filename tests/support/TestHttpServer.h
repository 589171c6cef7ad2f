// A small HTTP(S) server on 127.0.0.1 for tests: routes are set on Routes() before Start(), every
// request is recorded, and slow handlers can wait in a way that ends when the server stops.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <httplib.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A self-signed certificate and key for 127.0.0.1, made with the openssl tool.
class TestCertificate {
public:
    TestCertificate();
    const QString& CertificateFile() const { return FCertificateFile; }
    const QString& KeyFile() const { return FKeyFile; }
    // One certificate shared by all tests of a run (making a key takes a moment).
    static const TestCertificate& Shared();

private:
    QTemporaryDir FDir;
    QString FCertificateFile;
    QString FKeyFile;
};

// One request as the server saw it.
struct TestRecordedRequest {
    std::string Method;
    std::string Path;
    std::multimap<std::string, std::string> Headers;

    std::string Header(const std::string& AName) const;
    bool HasHeader(const std::string& AName) const;
};

class TestHttpServer {
public:
    // Plain HTTP.
    TestHttpServer();
    // HTTPS with the given certificate.
    explicit TestHttpServer(const TestCertificate& ACertificate);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    httplib::Server& Routes() { return *FServer; }
    void Start();
    void Stop();

    int Port() const { return FPort; }
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
    QString BaseURL() const;
    std::vector<TestRecordedRequest> Requests() const;

    // For slow handlers: waits the given time, or less when the server is stopping; returns
    // whether the whole time passed.
    bool Wait(std::chrono::milliseconds ADuration) const;

private:
    void RecordRequest(const httplib::Request& ARequest);

    std::unique_ptr<httplib::Server> FServer;
    bool FSecure = false;
    int FPort = 0;
    std::thread FThread;
    std::atomic<bool> FStopping{false};
    mutable std::mutex FLock;
    std::vector<TestRecordedRequest> FRequests;
};

// A port on 127.0.0.1 on which nothing listens, so that connections are refused.
int UnusedLocalPort();

// Checks an "Authorization: Basic" header against a user name and password.
bool HasBasicCredentials(const httplib::Request& ARequest, const std::string& AUserName,
                         const std::string& APassword);
