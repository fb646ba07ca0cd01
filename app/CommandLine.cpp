// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>
#include <cstdio>
#include <string>
#include <vector>

namespace kv {

namespace {

constexpr int kExitUsage = 2;

const char* const kVersionLine = "korvanta " KV_VERSION;

// Qt's own options as its documentation lists them (QGuiApplication,
// QApplication and the X11 platform), so that they pass through to Qt.
const char* const kQtValueOptions[] = {"platform",       "platformpluginpath", "platformtheme", "plugin",
                                       "qwindowgeometry", "qwindowicon",       "qwindowtitle",  "session",
                                       "display",         "geometry",          "name",          "title",
                                       "visual",          "style",             "stylesheet",    "qmljsdebugger"};
const char* const kQtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

void AddHidden(QCommandLineParser& parser, const char* name, bool takesValue) {
    QCommandLineOption option(QString::fromLatin1(name));
    if (takesValue) option.setValueName(QStringLiteral("value"));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
}

QString HelpText() {
    return QStringLiteral(
        "Usage: korvanta [options]\n"
        "Korvanta shows the MIDI messages that arrive at one input port and sends\n"
        "them, remapped through its table, to one output port.\n"
        "\n"
        "Options:\n"
        "  -h, --help     Show this help and exit.\n"
        "  -v, --version  Show the version and exit.\n"
        "  --headless     Run without a window or display: route with the saved\n"
        "                 settings, follow the ports, tell problems on stderr.\n"
        "                 SIGTERM, SIGINT and SIGHUP end it and save; SIGUSR1 is\n"
        "                 Panic.\n"
        "  --print        With --headless: write each monitor line to stdout,\n"
        "                 \"IN \" or \"OUT \" first.\n"
        "\n"
        "Qt's own options (-platform, -style, -display, ...) work as in every Qt program.\n"
        "Settings are kept in $XDG_CONFIG_HOME/Korvanta/setup_kv.ini (by default\n"
        "~/.config/Korvanta/setup_kv.ini).\n"
        "Stuck notes: Ctrl+. (Panic) cancels the delayed messages and silences the output.\n");
}

// The option as the user wrote it, for the error line.
QString AsWritten(const QStringList& arguments, const QString& name) {
    for (const QString& argument : arguments) {
        const QString bare = argument.section(QLatin1Char('='), 0, 0);
        if (bare == QLatin1String("-") + name || bare == QLatin1String("--") + name) return bare;
    }
    return QLatin1String("--") + name;
}

bool IsQtValueOption(const std::string& name) {
    for (const char* option : kQtValueOptions)
        if (name == option) return true;
    return false;
}

// "-name" or "--name" without the dashes; empty for anything else.
std::string OptionName(const std::string& argument) {
    if (argument.size() < 2 || argument[0] != '-') return {};
    return argument.substr(argument[1] == '-' ? 2 : 1);
}

// Run only on a command line the parser took.
std::vector<std::string> ArgumentsForQt(int argc, char** argv) {
    std::vector<std::string> result;
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i];
        const std::string name = i == 0 ? std::string() : OptionName(argument);
        const size_t equals = name.find('=');
        if (equals != std::string::npos && IsQtValueOption(name.substr(0, equals))) {
            result.push_back("-" + name.substr(0, equals));
            result.push_back(name.substr(equals + 1));
            continue;
        }
        result.push_back(argument);
        // The value of "-name value" is taken whatever it looks like.
        if (IsQtValueOption(name) && i + 1 < argc) result.emplace_back(argv[++i]);
    }
    return result;
}

void PrintUsageError(const QString& what) {
    std::fprintf(stderr, "korvanta: %s; see korvanta --help\n", what.toLocal8Bit().constData());
}

}  // namespace

CommandLine ReadCommandLine(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    // Qt's options are single-dash words (-platform); so are ours then.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("?")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption headless(QStringLiteral("headless"));
    const QCommandLineOption print(QStringLiteral("print"));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(headless);
    parser.addOption(print);
    for (const char* name : kQtValueOptions) AddHidden(parser, name, true);
    for (const char* name : kQtFlagOptions) AddHidden(parser, name, false);

    CommandLine result;
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        QString what = parser.errorText();  // "Missing value after '-platform'."
        if (what.endsWith(QLatin1Char('.'))) what.chop(1);
        if (!what.isEmpty()) what[0] = what[0].toLower();
        if (!unknown.isEmpty()) what = QStringLiteral("unknown option '%1'").arg(AsWritten(arguments, unknown.first()));
        PrintUsageError(what);
        result.exitCode = kExitUsage;
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        PrintUsageError(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
        result.exitCode = kExitUsage;
        return result;
    }
    if (parser.isSet(help)) {
        std::fputs(HelpText().toLocal8Bit().constData(), stdout);
        result.exitCode = 0;
        return result;
    }
    if (parser.isSet(version)) {
        std::printf("%s\n", kVersionLine);
        result.exitCode = 0;
        return result;
    }
    result.headless = parser.isSet(headless);
    result.print = parser.isSet(print);
    if (result.print && !result.headless) {
        PrintUsageError(QStringLiteral("--print needs --headless"));
        result.exitCode = kExitUsage;
        return result;
    }
    result.platform = parser.value(QStringLiteral("platform")).toStdString();
    result.display = parser.value(QStringLiteral("display")).toStdString();
    result.qtArguments = ArgumentsForQt(argc, argv);
    return result;
}

}  // namespace kv
