// Dialogs whose answers a test chooses beforehand, and which record what was
// asked. Unset answers behave as cancelled.
#ifndef ZUVO_TESTS_SUPPORT_SCRIPTED_DIALOGS_H_
#define ZUVO_TESTS_SUPPORT_SCRIPTED_DIALOGS_H_

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/window_host.h"

namespace zuvo::testing {

class ScriptedDialogs : public platform::Dialogs {
 public:
  struct Asked {
    std::string kind;  // "message", "open", "folder", "save"
    std::string title;
    std::string message;  // the message, or the suggested file name
    unsigned flags = 0;
  };

  // Answers; each may be changed while the dialogs are in use.
  void SetMessageAnswer(int id) {
    Set([&] { message_answer_ = id; });
  }
  void SetFiles(std::vector<std::string> files) {
    Set([&] { files_ = std::move(files); });
  }
  void SetFolder(std::vector<std::string> folder) {
    Set([&] { folder_ = std::move(folder); });
  }
  void SetSavePath(std::vector<std::string> path) {
    Set([&] { save_ = std::move(path); });
  }
  // Runs inside every dialog, a message box or a picker, before it answers
  // (a test can block there).
  void SetOnDialog(std::function<void()> hook) {
    Set([&] { on_dialog_ = std::move(hook); });
  }

  std::vector<Asked> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  int Message(const std::string& title, const std::string& message, unsigned flags) override {
    std::function<void()> hook;
    int answer;
    {
      std::lock_guard lock(mutex_);
      asked_.push_back({"message", title, message, flags});
      hook = on_dialog_;
      answer = message_answer_;
    }
    if (hook) hook();
    if (answer == 0) answer = (flags & 0x0F) == 0x04 ? platform::kIdNo : platform::kIdOk;
    return answer;
  }
  std::vector<std::string> OpenFiles() override { return Record("open", "", files_); }
  std::vector<std::string> SelectFolder() override { return Record("folder", "", folder_); }
  std::vector<std::string> SaveFile(const std::string& suggested_name) override {
    return Record("save", suggested_name, save_);
  }

 private:
  template <typename Fn>
  void Set(Fn fn) {
    std::lock_guard lock(mutex_);
    fn();
  }
  std::vector<std::string> Record(const char* kind, const std::string& detail,
                                  const std::vector<std::string>& answer) {
    std::function<void()> hook;
    std::vector<std::string> given;
    {
      std::lock_guard lock(mutex_);
      asked_.push_back({kind, "", detail, 0});
      hook = on_dialog_;
      given = answer;
    }
    if (hook) hook();
    return given;
  }

  mutable std::mutex mutex_;
  int message_answer_ = 0;
  std::vector<std::string> files_, folder_, save_;
  std::function<void()> on_dialog_;
  std::vector<Asked> asked_;
};

}  // namespace zuvo::testing

#endif  // ZUVO_TESTS_SUPPORT_SCRIPTED_DIALOGS_H_
