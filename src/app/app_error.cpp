#include "app/app_error.hpp"

#include "shared/vdlog/vdlog.hpp"

namespace vd::app {

AppError Logged400(std::string_view cause, std::string_view message) {
  vdlog::plain::Println(cause);
  return AppError{std::string(message), 400};
}

AppError Logged500(std::string_view cause, std::string_view message) {
  vdlog::plain::Println(cause);
  return AppError{std::string(message), 500};
}

}  // namespace vd::app
