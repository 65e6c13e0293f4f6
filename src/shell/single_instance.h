// The single-instance guard: the first launch claims a name on the session bus and serves
// a method through which a later launch hands over its arguments and working directory;
// the later launch then ends with status 0.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace halvane {

inline constexpr const char* SINGLE_INSTANCE_INTERFACE = "org.SingleInstance.DBus";
inline constexpr const char* SINGLE_INSTANCE_METHOD = "ExecuteCallback";

// Called on the guard's own thread (the thread of its bus connection), not the main thread.
using SecondInstanceCallback =
    std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

// identifier + ".SingleInstance"
std::string single_instance_bus_name(const std::string& identifier);
// "/" + the identifier with its dots as slashes + "/SingleInstance"
std::string single_instance_object_path(const std::string& identifier);

Plugin single_instance_plugin(SecondInstanceCallback callback);

}  // namespace halvane
