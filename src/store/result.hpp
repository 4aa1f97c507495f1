#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/mysql/error.hpp"

namespace vd::store {

// Repository results: a value or an error naming the failed step and its cause.
using mysql::Error;
template <class T>
using Result = mysql::Result<T>;

// Records read for a list of ids, by id; an id not found has no entry.
template <class T>
using ByID = std::map<std::string, T, std::less<>>;

}  // namespace vd::store
