#include "app/DeviceChangeWatch.h"

namespace kv {

struct DeviceChangeWatch::Filter {};

DeviceChangeWatch::DeviceChangeWatch(int, QObject* parent) : QObject(parent) {}

DeviceChangeWatch::~DeviceChangeWatch() = default;

}  // namespace kv
