// Monitor list work that must not freeze the window, on long lists:
//
//   monitor_list_bench typeahead [--lines N]
//
// typeahead: the cost of one key of type-ahead in a list of N lines (default
// 10,000,000; random note ons and offs of channel 1 with a few system lines).
// Each case types its text key by key into the list (the keys add up, as
// when typed within the keyboard input interval) and reports the slowest and
// the median key. The hard cases are those whose search finds nothing, or
// only the last line, so that every line is looked at. For comparison, the
// list's default search (over the formatted texts) at 100,000 lines.

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/MonitorListModel.h"
#include "app/MonitorListView.h"

namespace {

using namespace kv;

std::vector<uint32_t> NoteLines(size_t count) {
    std::vector<uint32_t> lines(count);
    std::mt19937 random(1);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t status = (random() & 1) != 0 ? 0x90 : 0x80;
        lines[i] = MonitorListModel::PackLine(MonitorKind::Short, status | (random() & 0x7F7F) << 8);
        if (i % 100000 == 99999) lines[i] = MonitorListModel::PackLine(MonitorKind::System, 0);
    }
    return lines;
}

struct KeyTimes {
    double slowestMs = 0;
    double medianMs = 0;
    int finalRow = -1;
};

// Types text into the view key by key, the view starting at row 0.
KeyTimes Type(MonitorListView& view, const QString& text, bool defaultSearch) {
    view.setCurrentIndex(view.model()->index(0, 0));
    // A pause longer than the interval starts a new search.
    QApplication::setKeyboardInputInterval(0);
    view.keyboardSearch(QString());
    QApplication::setKeyboardInputInterval(3600 * 1000);
    view.setCurrentIndex(view.model()->index(0, 0));
    std::vector<double> times;
    for (QChar key : text) {
        QElapsedTimer timer;
        timer.start();
        if (defaultSearch) view.QAbstractItemView::keyboardSearch(key);
        else view.keyboardSearch(key);
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    KeyTimes result;
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    result.slowestMs = sorted.back();
    result.medianMs = sorted[sorted.size() / 2];
    result.finalRow = view.currentIndex().row();
    return result;
}

int TypeAhead(size_t lineCount) {
    MonitorListModel model;
    std::vector<uint32_t> lines = NoteLines(lineCount);
    // The one line on channel 16 is the last one.
    lines.back() = MonitorListModel::PackLine(MonitorKind::Short, 0x403C9F);
    model.Append(lines);
    lines = {};
    MonitorListView view;
    view.setModel(&model);
    view.resize(300, 400);

    struct Case {
        const char* what;
        const char* text;
    };
    const Case cases[] = {
        {"no line on the channel typed", "[CH05] note on 060 - 100"},
        {"the channel's only line is the last", "[CH16] note on 060 - 064"},
        {"a data byte no line has", "[CH01] note on 128 - 000"},
        {"both data bytes, rare", "[CH01] note off 127 - 12"},
        {"no line starts with it", "xyz"},
        {"system lines", "System Msg"},
    };
    std::printf("type-ahead, %zu lines (the program's search)\n", lineCount);
    std::printf("%-40s %-26s %10s %10s %10s\n", "case", "typed", "max ms/key", "median ms", "row");
    double worst = 0;
    for (const Case& c : cases) {
        const KeyTimes t = Type(view, QString::fromUtf8(c.text), false);
        worst = std::max(worst, t.slowestMs);
        std::printf("%-40s %-26s %10.2f %10.2f %10d\n", c.what, c.text, t.slowestMs, t.medianMs, t.finalRow);
    }

    // The hardest list: every byte value a search asks for is in every
    // block, but never together (note ons all at velocity 100, note offs at
    // 0), so the search looks at every line and finds none.
    {
        std::vector<uint32_t> paired = NoteLines(lineCount);
        for (uint32_t& line : paired)
            if ((line >> 24) == 0) line = (line & 0xFFFF) | ((line & 0xF0) == 0x90 ? 100u : 0u) << 16;
        model.Clear();
        model.Append(paired);
    }
    const KeyTimes all = Type(view, QStringLiteral("[CH01] note on 060 - 000"), false);
    worst = std::max(worst, all.slowestMs);
    std::printf("%-40s %-26s %10.2f %10.2f %10d\n", "every line looked at, none matches", "[CH01] note on 060 - 000",
                all.slowestMs, all.medianMs, all.finalRow);
    std::printf("slowest key: %.2f ms (goal: under 16 ms)\n\n", worst);

    // The default search formats every line it passes.
    MonitorListModel small;
    small.Append(NoteLines(100000));
    MonitorListView smallView;
    smallView.setModel(&small);
    std::printf("for comparison, the default search over the texts, 100,000 lines\n");
    const KeyTimes slow = Type(smallView, QStringLiteral("[CH05] no"), true);
    const KeyTimes fast = Type(smallView, QStringLiteral("[CH05] no"), false);
    std::printf("%-40s %10.2f ms max, %10.2f ms median\n", "default search, \"[CH05] no\"", slow.slowestMs, slow.medianMs);
    std::printf("%-40s %10.2f ms max, %10.2f ms median\n", "program's search, \"[CH05] no\"", fast.slowestMs, fast.medianMs);
    return worst < 16 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const std::string which = argc > 1 ? argv[1] : "";
    size_t lines = 10'000'000;
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--lines") == 0) lines = std::strtoull(argv[i + 1], nullptr, 10);
    if (which == "typeahead") return TypeAhead(lines);
    std::fprintf(stderr, "usage: monitor_list_bench typeahead [--lines N]\n");
    return 2;
}
