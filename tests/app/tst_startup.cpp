#include "app/startup.h"
#include "bridge/dialogs.h"
#include "config/deployment.h"
#include "tests/support/logcapture.h"
#include "tests/support/testfiles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

class TestStartup : public QObject
{
    Q_OBJECT

private:
    static void touch(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

private slots:
    void initTestCase()
    {
        // The resources live in a static library; the program registers them in main.
        Q_INIT_RESOURCE(resources);
    }

    void fontWalk()
    {
        QTemporaryDir dir;
        const QStringList files{"a.ttf",           "b.TTF",          "notes.txt",     "software/c.ttf",
                                "deep/eggs/d.ttf", "Software/e.ttf", "deep/er/f.ttf", ".hidden/g.ttf"};
        for (const QString &file : files)
            touch(dir.filePath(file));
        // A link back to the top must not make the walk go round for ever.
        QVERIFY(QFile::link(dir.path(), dir.filePath(QStringLiteral("deep/loop"))));

        LogCapture log;
        loadApplicationFonts(QDir(dir.path()));
        QCOMPARE(log.lines(),
                 (QStringList{QStringLiteral("Loading font \"%1\"").arg(dir.filePath("a.ttf")),
                              QStringLiteral("Loading font \"%1\"").arg(dir.filePath("deep/er/f.ttf")),
                              QStringLiteral("Loading font \"%1\"").arg(dir.filePath("Software/e.ttf"))}));
    }

    void styleSheet()
    {
        const QString sheet = applicationStyleSheet();
        for (const char *selector : {"MainWindow {", "QWebView {", "QToolButton {"})
            QVERIFY2(sheet.contains(QLatin1String(selector)), selector);
        QVERIFY(sheet.contains(QLatin1String("background: #f6f6f6")));
    }

    // The save dialog of the data files, opened through the program's own dialog code.
    void qtDialogsSpeakGerman()
    {
        QVERIFY(installQtTranslation(*qApp));

        QStringList labels;
        QStringList buttons;
        bool wasFileDialog = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            QWidget *dialog = QApplication::activeModalWidget();
            if (!dialog)
                return;
            wasFileDialog = qobject_cast<QFileDialog *>(dialog) != nullptr;
            for (const QLabel *label : dialog->findChildren<QLabel *>())
                labels.append(label->text());
            for (const QDialogButtonBox *box : dialog->findChildren<QDialogButtonBox *>()) {
                for (const QAbstractButton *button : box->buttons())
                    buttons.append(button->text());
            }
            poll.stop();
            dialog->close();
        });
        poll.start(10);
        QTemporaryDir dir;
        const QString chosen =
            Dialogs::current().saveFileName(nullptr, QStringLiteral("Kundendaten speichern"), dir.path(),
                                            QStringLiteral("Kundendaten (*.kd);;Alle Dateien (*)"));
        QVERIFY(chosen.isNull());
        QVERIFY(wasFileDialog);
        for (const char *text : {"Suchen in:", "Datei&name:", "Dateien des Typs:"})
            QVERIFY2(labels.contains(QString::fromUtf8(text)), qPrintable(labels.join(QLatin1String(" | "))));
        buttons.sort();
        QCOMPARE(buttons, (QStringList{QStringLiteral("Abbrechen"), QStringLiteral("S&peichern")}));
    }

    void deploymentSettings_data()
    {
        QTest::addColumn<QByteArray>("ini"); // null: no file
        QTest::addColumn<QByteArray>("dataFileKey");
        QTest::addColumn<int>("legacyByteOffset");
        QTest::addColumn<QUrl>("companyWebSite");
        QTest::addColumn<QString>("expectedLine");

        QTest::newRow("complete") << QByteArray("[keys]\ndataFile=0102030405060708\nlegacyByteOffset=2a\n"
                                                "[services]\ncompanyWebSite=https://www.talvo.example/\n")
                                  << QByteArray::fromHex("0102030405060708") << 0x2a
                                  << QUrl(QStringLiteral("https://www.talvo.example/"))
                                  << QStringLiteral("Deployment value missing: \"keys/proxyPassword\"");
        QTest::newRow("no file") << QByteArray() << QByteArray() << 0 << QUrl()
                                 << QStringLiteral("Deployment settings not found at");
        QTest::newRow("key of the wrong length")
            << QByteArray("[keys]\ndataFile=01020304\n") << QByteArray() << 0 << QUrl()
            << QStringLiteral("Deployment value invalid: \"keys/dataFile\"");
        QTest::newRow("key not hexadecimal") << QByteArray("[keys]\ndataFile=01020304050607zz\n") << QByteArray() << 0
                                             << QUrl() << QStringLiteral("Deployment value invalid: \"keys/dataFile\"");
        QTest::newRow("address not valid")
            << QByteArray("[services]\ncompanyWebSite=\"http://exa mple/\"\n") << QByteArray() << 0 << QUrl()
            << QStringLiteral("Deployment value invalid: \"services/companyWebSite\"");
    }

    void deploymentSettings()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QByteArray, dataFileKey);
        QFETCH(int, legacyByteOffset);
        QFETCH(QUrl, companyWebSite);
        QFETCH(QString, expectedLine);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("deployment.ini"));
        if (!ini.isNull()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(ini);
        }
        LogCapture log;
        const DeploymentSettings settings = DeploymentSettings::load(path);
        QCOMPARE(settings.dataFileKey, dataFileKey);
        QCOMPARE(settings.legacyByteOffset, legacyByteOffset);
        QCOMPARE(settings.companyWebSite, companyWebSite);
        QVERIFY2(!log.linesStartingWith(expectedLine).isEmpty(), qPrintable(log.lines().join(QLatin1Char('\n'))));
    }

    // A release may leave the update signing key out, which start-up says once; a key that
    // is there must be right, or no update gets through.
    void updateSigningKey_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("set");
        QTest::addColumn<QByteArray>("expectedKey");
        QTest::addColumn<QString>("expectedLine"); // empty: none

        const QByteArray key(32, '\x5c');
        QTest::newRow("64 hexadecimal digits") << "[keys]\nupdateSigning=" + key.toHex() + '\n'
                                               << true << key << QString();
        QTest::newRow("capitals") << "[keys]\nupdateSigning=" + key.toHex().toUpper() + '\n'
                                  << true << key << QString();
        QTest::newRow("empty")
            << QByteArray("[keys]\nupdateSigning=\n") << false << QByteArray()
            << QStringLiteral(
                   "Updates are not signature-checked: the deployment settings name no \"keys/updateSigning\"");
        QTest::newRow("missing")
            << QByteArray("[keys]\n") << false << QByteArray()
            << QStringLiteral(
                   "Updates are not signature-checked: the deployment settings name no \"keys/updateSigning\"");
        QTest::newRow("62 digits") << "[keys]\nupdateSigning=" + key.toHex().left(62) + '\n'
                                   << true << QByteArray()
                                   << QStringLiteral(
                                          "Deployment value invalid: \"keys/updateSigning\" - every update is refused");
        QTest::newRow("not hexadecimal")
            << "[keys]\nupdateSigning=" + key.toHex().left(62) + "zz\n"
            << true << QByteArray()
            << QStringLiteral("Deployment value invalid: \"keys/updateSigning\" - every update is refused");
    }

    void updateSigningKey()
    {
        QFETCH(QByteArray, ini);
        QFETCH(bool, set);
        QFETCH(QByteArray, expectedKey);
        QFETCH(QString, expectedLine);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("deployment.ini"));
        QVERIFY(writeFile(path, ini));
        LogCapture log;
        const DeploymentSettings settings = DeploymentSettings::load(path);
        QCOMPARE(settings.updateSigningKey.has_value(), set);
        QCOMPARE(settings.updateSigningKey.value_or(QByteArray()), expectedKey);
        const QStringList lines = log.lines().filter(QStringLiteral("updateSigning"));
        QCOMPARE(lines, expectedLine.isEmpty() ? QStringList() : QStringList{expectedLine});
    }

    void installedDeploymentSettingsAreComplete()
    {
        LogCapture log;
        const DeploymentSettings settings =
            DeploymentSettings::load(qEnvironmentVariable("VLAPP_PROGRAM_DIR") + QStringLiteral("/deployment.ini"));
        // The release names no update signing key; a development build its own.
        const QByteArray developmentSigningKey = QByteArrayLiteral(VLAPP_DEV_UPDATE_SIGNING);
        if (developmentSigningKey.isEmpty()) {
            QCOMPARE(log.lines(),
                     QStringList{
                         "Updates are not signature-checked: the deployment settings name no \"keys/updateSigning\""});
            QVERIFY(!settings.updateSigningKey);
        } else {
            QCOMPARE(log.lines(), QStringList());
            QCOMPARE(settings.updateSigningKey.value_or(QByteArray()).toHex(), developmentSigningKey);
        }
        QCOMPARE(settings.dataFileKey.size(), 8);
        QCOMPARE(settings.proxyPasswordKey.size(), 8);
        QVERIFY(settings.dataFileKey != settings.proxyPasswordKey);
        QCOMPARE(settings.vidoraSharedKey.size(), 32);
        QVERIFY(!QUuid(settings.vidoraClientKey).isNull());
        for (const QUrl &url : {settings.webServiceUrl, settings.companyWebSite})
            QVERIFY2(url.host().endsWith(QLatin1String(".example")), qPrintable(url.toString()));
        // The build's program folder asks the reference update server, unless configured not to.
        const QString developmentUpdateCheck = QStringLiteral(VLAPP_DEV_UPDATE_CHECK);
        if (developmentUpdateCheck.isEmpty())
            QVERIFY2(settings.updateCheckUrl.host().endsWith(QLatin1String(".example")),
                     qPrintable(settings.updateCheckUrl.toString()));
        else
            QCOMPARE(settings.updateCheckUrl, QUrl(developmentUpdateCheck));
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
