// The registration and password-reset mails, sent from tasks of their own.

#include <cstdlib>

#include "app/accounts.hpp"
#include "config/config.hpp"
#include "platform/text/template.hpp"
#include "shared/tasks/tasks.hpp"
#include "shared/vdlog/vdlog.hpp"
#include "shared/vdmail/vdmail.hpp"

namespace vd::app {

namespace detail_mails {

// The wording in which the two mails differ; template, settings and sending are shared in `send`.
// The views point at string literals, so they stay valid in a task that outlives the request.
struct MailTexts {
  std::string_view subject;
  std::string_view title;
  std::string_view text;
  // Used as the format string of the log line, so it must hold exactly one %s, for the address.
  std::string_view success_log;
};

constexpr MailTexts kRegistration{
    "Welcome to verdane! Finish setting up your account! ",
    "Welcome to verdane",
    "Enjoy your digital freedom. Store files, make notes, manage your projects, chat with others and more. "
    "Log in and have fun!",
    "user with email %s invited to join",
};

constexpr MailTexts kPasswordReset{
    "Password reset ",
    "Password reset",
    "If you did not reset your password you can ignore this email!",
    "password reset email sent to: %s",
};

// The defaults stand in for absent settings only: an unset ConnectionSecurity becomes "TLS", while
// a stored empty string stays empty.
vdmail::SMTPConfig smtpConfig(const domain::EmailSettings& email) {
  vdmail::SMTPConfig c;
  c.ConnectionSecurity = email.ConnectionSecurity.value_or("TLS");
  c.Server = email.SMTPServer.value_or("");
  c.Port = email.SMTPPort.value_or("");
  c.Username = email.SMTPUsername.value_or("");
  c.Password = email.SMTPPassword.value_or("");
  c.EnableSMTPAuth = email.EnableSMTPAuth.value_or(true);
  // The standard OpenSSL variable naming the trusted certificates, for mail
  // servers with certificates of a private authority.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') c.ca_file = ca;
  return c;
}

// Runs inside a task with nobody waiting for a result, so each failure is logged and ends the
// mail.
void send(const domain::ServerConfig& cfg, const MailTexts& texts, const std::string& link, const domain::User& user) {
  // The paths are relative, so the process must run in the directory that holds `templates`. The
  // files are read anew for every mail.
  auto set = text::TemplateSet::ParseFiles({"templates/password_change.html", "templates/email_footer.html"});
  if (!set) {
    vdlog::Error("%s", set.error());
    return;
  }
  // Without a SiteURL the logo and action links lose their host and start at the slash.
  const std::string site = cfg.ServerSettings.SiteURL.value_or("");
  const text::TemplateData data{
      {"Logo", site + "/api/settings/appearances/image/logo"},
      {"Title", std::string(texts.title)},
      {"Text", std::string(texts.text)},
      {"ActionLink", site + "/reset/" + link},
      {"CompanyName", cfg.AppearanceSettings.HeaderTitle.value_or("")},
      {"ButtonColor", cfg.AppearanceSettings.ButtonColor.value_or("")},
  };
  auto html = set->execute("password_change.html", data);
  if (!html) {
    vdlog::Error("%s", html.error());
    return;
  }
  const std::string message = vdmail::BuildHtmlMessage(texts.subject, *html);
  if (auto sent = vdmail::SendEmail(smtpConfig(cfg.EmailSettings), user.Email, message); !sent) {
    vdlog::Error("%s", sent.error());
    return;
  }
  vdlog::Info(texts.success_log, user.Email);
}

}  // namespace detail_mails

// The configuration is read when the task runs, so the mail uses the settings of that moment.
void Accounts::SendFinishRegistrationEmail(const std::string& link, const domain::User& user) {
  detail_mails::send(*config_.Get(), detail_mails::kRegistration, link, user);
}

void Accounts::SendPasswordResetEmail(const std::string& link, const domain::User& user) {
  detail_mails::send(*config_.Get(), detail_mails::kPasswordReset, link, user);
}

// Link and user are taken by value and moved into the task, since the caller's objects may be gone
// before it runs. `this` is captured as a bare pointer, so the Accounts object must outlive the
// task.
void Accounts::StartMailTask(void (Accounts::*send)(const std::string&, const domain::User&), std::string link,
                             domain::User user) {
  tasks::Go("mail task", [this, send, link = std::move(link), user = std::move(user)] { (this->*send)(link, user); });
}

}  // namespace vd::app
