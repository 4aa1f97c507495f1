/*
 * Turns failures into answers: the Logged functions print the cause and answer with the message
 * they were given, and the overload for store errors goes through AnswerFor, so a busy database
 * gives 503 even there.
 */
#include "app/app_error.hpp"

#include "shared/vdlog/vdlog.hpp"

namespace vd::app {

AppError AnswerFor(failure::Kind kind, AppError ordinary) {
  switch (kind) {
    case failure::Kind::busy: return AppError{std::string(kServerBusyText), 503};
    case failure::Kind::failed:
      // An ordinary 404 becomes 500 here, while a 500 keeps its own text.
      if (ordinary.status == 500) return ordinary;
      return AppError{std::string(kInternalServerErrorText), 500};
    case failure::Kind::none: break;
  }
  return ordinary;
}

AppError Logged400(std::string_view cause, std::string_view message) {
  vdlog::plain::Println(cause);
  return AppError{std::string(message), 400};
}

AppError Logged400(const store::Error& cause, std::string_view message) {
  vdlog::plain::Println(cause.message);
  return FromStore(cause, AppError{std::string(message), 400});
}

AppError Logged500(std::string_view cause, std::string_view message) {
  vdlog::plain::Println(cause);
  return AppError{std::string(message), 500};
}

}  // namespace vd::app
