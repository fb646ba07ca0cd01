// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/DeviceChangeWatch.h"

namespace kv {

struct DeviceChangeWatch::Filter {};

DeviceChangeWatch::DeviceChangeWatch(int, QObject* parent) : QObject(parent) {}

DeviceChangeWatch::~DeviceChangeWatch() = default;

}  // namespace kv
