// What the sync says when the server refuses a request, in-process with the sync library:
// each answer in plain words, and what to do where the user can do something.

#include "tools/sync/http.h"
#include "tools/sync/server.h"

#include <QTest>

using tool::sync::HttpOptions;
using tool::sync::Response;

class TstServerWords : public QObject {
    Q_OBJECT

private slots:
    void refusals_data()
    {
        QTest::addColumn<long>("status");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("havePassword");
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("notSaid");
        QTest::newRow("wrong password")
            << 401L << "ann" << true << "the server refused the user name or password (401)"
            << "--password-file";
        // The user remembered, the password not given: say which password and the three
        // ways to give it, not "give --user".
        QTest::newRow("no password")
            << 401L << "ann" << false
            << "the server asks for the password of ann (401), and none was given: put it in a "
               "file and name the file with --password-file, or put it in the environment "
               "variable ZORVEK_CARDDAV_PASSWORD, or run sync on a terminal to be asked for it"
            << "--user";
        QTest::newRow("no user")
            << 401L << "" << false
            << "the server asks for a user name and password (401): name the user with --user"
            << "none was given";
        QTest::newRow("forbidden") << 403L << "ann" << true << "the server forbids this (403)"
                                   << "password";
        QTest::newRow("gone") << 404L << "ann" << true << "there is nothing at this address (404)"
                              << "password";
    }
    void refusals()
    {
        QFETCH(long, status);
        QFETCH(QString, user);
        QFETCH(bool, havePassword);
        QFETCH(QString, words);
        QFETCH(QString, notSaid);
        Response r;
        r.status = status;
        HttpOptions options;
        options.user = user.toStdString();
        options.havePassword = havePassword;
        const QString said = QString::fromStdString(
            tool::sync::describeFailure(r, "PROPFIND https://dav.example.org/", options));
        QVERIFY2(said.startsWith(QStringLiteral("PROPFIND https://dav.example.org/: ") + words),
                 qPrintable(said));
        QVERIFY2(!said.contains(notSaid), qPrintable(said));
    }
};

QTEST_GUILESS_MAIN(TstServerWords)
#include "tst_server_words.moc"
