// talir-registry: our registry server, and the generator of demo registries.

#include "DemoData.h"
#include "RegistryServer.h"
#include "RegistryStore.h"
#include "session/uDeployment.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>

#include <csignal>
#include <cstdio>
#include <pthread.h>

using namespace talir;
using namespace talir::server;

namespace {

// Exit codes: 2 for bad options or an existing file, 1 when the store or the generation fails, 0
// on success.
int createDemo(const QCommandLineParser& args)
{
    // Refusing an existing file keeps demo data from being added to a registry in use.
    const QString file = args.value(QStringLiteral("create-demo"));
    if (QFileInfo::exists(file)) {
        std::fprintf(stderr, "talir-registry: %s exists already; remove it to make a new demo registry\n",
                     qPrintable(file));
        return 2;
    }
    DemoOptions options;
    // ok starts true, so an unset --patients keeps the default. A set one must parse and be zero
    // or more.
    bool ok = true;
    if (args.isSet(QStringLiteral("patients")))
        options.patients = args.value(QStringLiteral("patients")).toInt(&ok);
    if (!ok || options.patients < 0) {
        std::fprintf(stderr, "talir-registry: --patients takes a whole number\n");
        return 2;
    }
    if (args.isSet(QStringLiteral("seed")))
        options.seed = args.value(QStringLiteral("seed")).toUInt();
    // The deployment file supplies only the demo's service log-on name and password.
    if (args.isSet(QStringLiteral("deployment"))) {
        loadDeployment(args.value(QStringLiteral("deployment")));
        options.serviceUser = deployment().ServiceUserName;
        options.servicePassword = deployment().ServicePassword;
    }
    // The timing covers creating the schema as well as generating the data.
    QElapsedTimer timer;
    timer.start();
    RegistryStore store(file);
    if (!store.isOpen()) {
        std::fprintf(stderr, "talir-registry: cannot create %s: %s\n", qPrintable(file),
                     qPrintable(store.errorText()));
        return 1;
    }
    QString error;
    const QList<DemoLogon> logons = createDemoRegistry(store, options, error);
    // An empty list of log-ons is how the generator reports failure, with its reason in error.
    if (logons.isEmpty()) {
        std::fprintf(stderr, "talir-registry: demo registry failed: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("Demo registry %s: %d patients in %.1f s.\n", qPrintable(file), options.patients,
                double(timer.elapsed()) / 1000.0);
    std::printf("Demo log-ons (password %s):\n", qPrintable(options.userPassword));
    for (const DemoLogon& l : logons)
        std::printf("  %-10s %s\n", qPrintable(l.logonName), qPrintable(l.organisation));
    return 0;
}

} // namespace

// The server runs until SIGINT or SIGTERM, then stops and exits 0.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("talir-registry"));
    QCommandLineParser args;
    args.setApplicationDescription(QStringLiteral("The registry server of the TALIR dashboard."));
    args.addHelpOption();
    args.addOptions({
        {QStringLiteral("address"), QStringLiteral("Address to listen on (default 127.0.0.1)."),
         QStringLiteral("ip"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), QStringLiteral("Port to listen on (default 8058; 0 takes a free one)."),
         QStringLiteral("port"), QStringLiteral("8058")},
        {QStringLiteral("db"), QStringLiteral("The registry's SQLite file (created when new)."),
         QStringLiteral("file"), QStringLiteral("registry.sqlite")},
        {QStringLiteral("threads"), QStringLiteral("Threads serving requests at most (default 64)."),
         QStringLiteral("count"), QStringLiteral("0")},
        {QStringLiteral("compact-lists"), QStringLiteral("Answer lists in the fieldCount/values layout.")},
        {QStringLiteral("verbose"), QStringLiteral("Log requests and refusals.")},
        {QStringLiteral("create-demo"), QStringLiteral("Create a demo registry in a new file and exit."),
         QStringLiteral("file")},
        {QStringLiteral("patients"), QStringLiteral("Patients in the demo registry (default 30000)."),
         QStringLiteral("count")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the demo data."), QStringLiteral("number")},
        {QStringLiteral("deployment"),
         QStringLiteral("deployment.ini holding the service account of the demo."), QStringLiteral("file")},
    });
    args.process(app);
    if (args.isSet(QStringLiteral("verbose")))
        QLoggingCategory::setFilterRules(QStringLiteral("talir.server*.info=true"));
    // Demo creation returns before the port, signals or store of the server are touched.
    if (args.isSet(QStringLiteral("create-demo")))
        return createDemo(args);

    bool ok = false;
    // Port 0 passes this test, and the port printed later is the one the server actually bound.
    const uint port = args.value(QStringLiteral("port")).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "talir-registry: bad port\n");
        return 2;
    }
    // Signals are taken by sigwait below, not by the server's threads.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // The mask must be set before the server starts its threads, because new threads inherit it.
    // Only sigwait then receives these signals.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // With SIGPIPE ignored, writing to a socket the client has closed gives an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    RegistryStore store(args.value(QStringLiteral("db")));
    if (!store.isOpen()) {
        std::fprintf(stderr, "talir-registry: cannot open %s: %s\n",
                     qPrintable(args.value(QStringLiteral("db"))), qPrintable(store.errorText()));
        return 1;
    }
    store.setExpandedLists(!args.isSet(QStringLiteral("compact-lists")));
    // Declared after the store, so the server is destroyed first and never outlives the store it
    // uses.
    RegistryServer server(store);
    const QString address = args.value(QStringLiteral("address"));
    // A count outside 0 to 1024 or not a number stops the program with exit code 2.
    const int threads = args.value(QStringLiteral("threads")).toInt(&ok);
    if (!ok || threads < 0 || threads > 1024) {
        std::fprintf(stderr, "talir-registry: --threads takes a count up to 1024\n");
        return 2;
    }
    if (!server.start(address, quint16(port), threads)) {
        std::fprintf(stderr, "talir-registry: cannot listen on %s:%u\n", qPrintable(address), port);
        return 1;
    }
    std::printf("talir-registry listening on %s:%u\n", qPrintable(address), unsigned(server.port()));
    // Flushed so that a reader on a pipe sees the listening line at once, not when the buffer
    // fills.
    std::fflush(stdout);
    int sig = 0;
    // The main thread blocks here until one of the two masked signals arrives.
    sigwait(&stopSignals, &sig);
    server.stop();
    return 0;
}
