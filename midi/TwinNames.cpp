// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/TwinNames.h"

#include <set>

namespace kv {

using Labels = std::vector<std::string>;

std::string TwinNames::Numbered(const std::string& name, int n) {
    return n <= 1 ? name : name + " #" + std::to_string(n);
}

std::vector<std::string> TwinNames::Label(const std::vector<std::string>& raw, const std::vector<Pin>& pinned) {
    std::map<std::string, std::vector<size_t>> positions;
    for (size_t i = 0; i < raw.size(); ++i) positions[raw[i]].push_back(i);

    std::vector<std::string> labels(raw.size());
    // A number never lands on another device's own name ("A #2" listed as such).
    const std::set<std::string> rawNames(raw.begin(), raw.end());
    std::set<std::string> used;
    for (const Pin& pin : pinned)
        if (pin.first < raw.size()) used.insert(pin.second);
    auto free = [&](const std::string& label, const std::string& name) {
        return used.count(label) == 0 && (label == name || rawNames.count(label) == 0);
    };

    std::map<std::string, Group> groups;
    for (const auto& [name, where] : positions) {
        Group group;
        const auto old = m_groups.find(name);
        const bool same = old != m_groups.end() && old->second.labels.size() == where.size();
        if (old != m_groups.end()) group.next = old->second.next;
        std::vector<std::string> mine(where.size());
        for (size_t k = 0; k < where.size(); ++k)
            for (const Pin& pin : pinned)
                if (pin.first == where[k]) mine[k] = pin.second;
        if (same) {
            // The same count: the devices not pinned keep the labels not
            // pinned, in order (a pin that moved swaps them).
            size_t from = 0;
            const Labels& before = old->second.labels;
            for (size_t k = 0; k < where.size(); ++k) {
                if (!mine[k].empty()) continue;
                while (from < before.size() && !free(before[from], name)) ++from;
                if (from == before.size()) break;
                mine[k] = before[from++];
                used.insert(mine[k]);
            }
        }
        for (size_t k = 0; k < where.size(); ++k) {
            if (!mine[k].empty()) continue;
            std::string label;
            do label = Numbered(name, group.next++);
            while (!free(label, name));
            used.insert(label);
            mine[k] = label;
        }
        for (size_t k = 0; k < where.size(); ++k) labels[where[k]] = mine[k];
        group.labels = std::move(mine);
        groups[name] = std::move(group);
    }
    // A name no longer listed is forgotten: when it comes back it starts anew.
    m_groups = std::move(groups);
    return labels;
}

}  // namespace kv
