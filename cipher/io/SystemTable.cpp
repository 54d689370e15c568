// Which system table the file layer calls: the system's own, or a test's for a while.

#include "System.h"

namespace tresolin::io {
namespace {

System g_system;
System* g_current = &g_system;

}  // namespace

System& Sys() {
    return *g_current;
}

ScopedSystem::ScopedSystem(System& system) : previous_(g_current) {
    g_current = &system;
}

ScopedSystem::~ScopedSystem() {
    g_current = previous_;
}

}  // namespace tresolin::io
