#pragma once

#include "platform/mysql/error.hpp"

namespace vd::store {

// Repository results: a value or an error naming the failed step and its cause.
using mysql::Error;
template <class T>
using Result = mysql::Result<T>;

}  // namespace vd::store
