// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "app/ProcessStart.h"
#include "concurrent/LineOutput.h"
#include "desktop/PathText.h"
#include "midi/MidiDevices.h"
#include "persist/MappingFile.h"
#include "persist/NativeFile.h"
#include "persist/PortNamesFile.h"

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
// The program's own options that take a value; Qt never sees them.
const char* const kOwnValueOptions[] = {"in", "out", "mapping"};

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
        "  --list-ports   Print the input and output ports to choose from, one a\n"
        "                 line, as --in and --out take them, and exit.\n"
        "  --in PORT      Route from this input port: SYSTEM:NAME as --list-ports\n"
        "                 prints it (alsa:, jack:; winmm: on Windows), or\n"
        "                 simulator. A port not there yet is waited for.\n"
        "  --out PORT     Route to this output port, the same way.\n"
        "  --mapping FILE Load this mapping file into the table at start, as the\n"
        "                 mapping editor's Open does.\n"
        "The ports and the table chosen here are saved at the end as a choice\n"
        "made in the window is. Started as korvanta-headless (for session\n"
        "managers, which start a program by its name alone) it runs as with\n"
        "--headless.\n"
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

template <size_t N>
bool Among(const char* const (&options)[N], const std::string& name) {
    return std::find(std::begin(options), std::end(options), name) != std::end(options);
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
        // A port or file name is no option of Qt's, whatever it looks like.
        if (Among(kOwnValueOptions, name.substr(0, equals))) {
            if (equals == std::string::npos) ++i;
            continue;
        }
        if (equals != std::string::npos && Among(kQtValueOptions, name.substr(0, equals))) {
            result.push_back(std::string("-").append(name, 0, equals));
            result.push_back(name.substr(equals + 1));
            continue;
        }
        result.push_back(argument);
        // The value of "-name value" is taken whatever it looks like.
        if (Among(kQtValueOptions, name) && i + 1 < argc) result.emplace_back(argv[++i]);
    }
    return result;
}

void PrintError(const QString& what) { WriteText(stderr, "korvanta: " + what.toStdString() + "\n"); }

void PrintUsageError(const QString& what) { PrintError(what + QStringLiteral("; see korvanta --help")); }

QString Quoted(const QString& text) { return QLatin1Char('\'') + text + QLatin1Char('\''); }

// "alsa or jack", "alsa and jack": the systems this build reaches.
QString SystemsText(const QString& joiner) {
    QStringList words;
    for (const int api : MidiDevices::Systems()) words << QString::fromStdString(std::string(BackendWord(api)));
    return words.join(joiner);
}

// The port of --in or --out; nothing (and the line told) for one the
// program cannot take.
std::optional<PortId> ReadPort(const QString& option, const QString& value, bool input) {
    const std::string word = value.toStdString();
    std::optional<PortId> port = ParsePortWord(word);
    const QString named = option + QLatin1Char(' ') + Quoted(value);
    if (!port) {
        const QString simulator = input ? QStringLiteral(", or simulator") : QString();
        PrintUsageError(QStringLiteral("%1 is not a port: write SYSTEM:NAME as korvanta --list-ports prints it "
                                       "(SYSTEM is %2)%3")
                            .arg(named, SystemsText(QStringLiteral(" or ")), simulator));
        return std::nullopt;
    }
    if (port->api == 0 && !input) {
        PrintUsageError(QStringLiteral("%1: the input simulator is an input only").arg(named));
        return std::nullopt;
    }
    const std::vector<int> systems = MidiDevices::Systems();
    if (port->api != 0 && std::find(systems.begin(), systems.end(), port->api) == systems.end()) {
        PrintUsageError(QStringLiteral("%1: this build has no %2 ports (its ports are %3)")
                            .arg(named, value.section(QLatin1Char(':'), 0, 0), SystemsText(QStringLiteral(" and "))));
        return std::nullopt;
    }
    return port;
}

// The entries of --mapping's file; nothing (and the line told) when it
// cannot be read or is no mapping file.
std::optional<std::vector<AssignEntry>> ReadTable(const QString& file) {
    const std::filesystem::path path = PathFromText(file);
    std::array<AssignEntry, MAX_ASSIGN> entries{};
    int32_t count = 0;
    if (ReadMappingFile(path, count, entries))
        return std::vector<AssignEntry>(entries.begin(), entries.begin() + count);
    std::error_code error;
    const bool exists = std::filesystem::exists(path, error);
    QString why;
    if (!exists && !error)
        why = QStringLiteral("no such file");
    else if (!CanOpenRegularFile(path))
        why = QStringLiteral("cannot be opened as a file");
    else
        why = QStringLiteral("damaged or not a mapping file");
    PrintError(QStringLiteral("--mapping %1: %2; nothing was started or saved").arg(Quoted(file), why));
    return std::nullopt;
}

}  // namespace

CommandLine ReadCommandLine(int argc, char** argv) {
    const QStringList arguments = ProgramArguments(argc, argv);

    QCommandLineParser parser;
    // Qt's options are single-dash words (-platform); so are ours then.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("?")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption headless(QStringLiteral("headless"));
    const QCommandLineOption print(QStringLiteral("print"));
    const QCommandLineOption listPorts(QStringLiteral("list-ports"));
    const QCommandLineOption in(QStringLiteral("in"), QString(), QStringLiteral("PORT"));
    const QCommandLineOption out(QStringLiteral("out"), QString(), QStringLiteral("PORT"));
    const QCommandLineOption mapping(QStringLiteral("mapping"), QString(), QStringLiteral("FILE"));
    for (const QCommandLineOption* option : {&help, &version, &headless, &print, &listPorts, &in, &out, &mapping})
        parser.addOption(*option);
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
        WriteText(stdout, HelpText().toStdString());
        result.exitCode = 0;
        return result;
    }
    if (parser.isSet(version)) {
        WriteText(stdout, std::string(kVersionLine) + "\n");
        result.exitCode = 0;
        return result;
    }
    result.headless = parser.isSet(headless) || (argc > 0 && StartedAsHeadless(argv[0]));
    result.print = parser.isSet(print);
    if (result.print && !result.headless) {
        PrintUsageError(QStringLiteral("--print needs --headless"));
        result.exitCode = kExitUsage;
        return result;
    }
    result.listPorts = parser.isSet(listPorts);
    if (parser.isSet(in)) {
        result.inPort = ReadPort(QStringLiteral("--in"), parser.value(in), true);
        if (!result.inPort) result.exitCode = kExitUsage;
    }
    if (!result.exitCode && parser.isSet(out)) {
        result.outPort = ReadPort(QStringLiteral("--out"), parser.value(out), false);
        if (!result.outPort) result.exitCode = kExitUsage;
    }
    // Read before anything starts: a file that cannot be taken leaves the
    // settings as they are.
    if (!result.exitCode && !result.listPorts && parser.isSet(mapping)) {
        result.table = ReadTable(parser.value(mapping));
        if (!result.table) result.exitCode = kExitUsage;
    }
    if (result.exitCode) return result;
    result.platform = parser.value(QStringLiteral("platform")).toStdString();
    result.display = parser.value(QStringLiteral("display")).toStdString();
    result.qtArguments = ArgumentsForQt(argc, argv);
    return result;
}

bool StartedAsHeadless(const std::string& argv0) {
    const size_t slash = argv0.find_last_of("/\\");
    std::string name = slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
    const std::string exe = ".exe";
    if (name.size() > exe.size() && name.compare(name.size() - exe.size(), exe.size(), exe) == 0)
        name.resize(name.size() - exe.size());
    return name == kHeadlessProgramName;
}

}  // namespace kv
