// The message file of the Event Log source "ZUVO Security" as Event Viewer
// reads it: zuvo.exe loaded as data, each event id and task category of the
// table formatted with FormatMessageW.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Event {
  unsigned id;
  const char* action;
};
constexpr Event kEvents[] = {
#define ZUVO_LOG_CATEGORY(number, name, text)
#define ZUVO_LOG_EVENT(id, action, category, ecs_category, alert, source, target) {id, action},
#include "core/system_log_events.def"
#undef ZUVO_LOG_CATEGORY
#undef ZUVO_LOG_EVENT
};

struct Category {
  unsigned number;
  const wchar_t* text;
};
constexpr Category kCategories[] = {
#define ZUVO_LOG_CATEGORY(number, name, text) {number, L"" text},
#define ZUVO_LOG_EVENT(id, action, category, ecs_category, alert, source, target)
#include "core/system_log_events.def"
#undef ZUVO_LOG_CATEGORY
#undef ZUVO_LOG_EVENT
};

std::wstring BesideThisProgram(const wchar_t* name) {
  std::vector<wchar_t> buffer(MAX_PATH * 4);
  DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  std::wstring path(buffer.data(), n);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

class EventMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As Event Viewer loads a message file: data only, nothing of it runs.
    module_ = LoadLibraryExW(BesideThisProgram(L"zuvo.exe").c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << "zuvo.exe does not load: " << GetLastError();
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }

  // The message `id` with `inserts`, or nothing and the error.
  bool Format(unsigned id, std::vector<const wchar_t*> inserts, std::wstring* out, DWORD* error) {
    // FormatMessageW takes the inserts as an array of pointers.
    std::vector<DWORD_PTR> arguments;
    for (const wchar_t* insert : inserts) arguments.push_back(reinterpret_cast<DWORD_PTR>(insert));
    arguments.push_back(0);
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                 FORMAT_MESSAGE_ARGUMENT_ARRAY,
                             module_, id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<LPWSTR>(&text), 0,
                             reinterpret_cast<va_list*>(arguments.data()));
    *error = n ? 0 : GetLastError();
    if (n) out->assign(text, n);
    if (text) LocalFree(text);
    return n != 0;
  }

  HMODULE module_ = nullptr;
};

// Every event id the program reports shows its one string whole and as it
// is: no line break added, no insert or percent sign inside it read again.
TEST_F(EventMessagesTest, EveryEventShowsItsStringWhole) {
  const wchar_t* record =
      L"{\"message\":\"Process Block (C:\\\\x\\\\100% %2 eicar.com)\",\"event.action\":\"x\"}\r\n"
      L"second line";
  for (const Event& event : kEvents) {
    std::wstring text;
    DWORD error = 0;
    ASSERT_TRUE(Format(event.id, {record}, &text, &error))
        << "no message for event " << event.id << " (" << event.action << "): " << error;
    EXPECT_EQ(text, record) << "event " << event.id;
  }
  // An id the table does not hold has no message: the file is the table's.
  std::wstring text;
  DWORD error = 0;
  EXPECT_FALSE(Format(1998, {record}, &text, &error)) << "1998 gave a message";
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
}

TEST_F(EventMessagesTest, TaskCategoriesHaveTheirNames) {
  for (const Category& category : kCategories) {
    std::wstring text;
    DWORD error = 0;
    ASSERT_TRUE(Format(category.number, {}, &text, &error))
        << "no name for task category " << category.number << ": " << error;
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    EXPECT_EQ(text, category.text);
  }
}

}  // namespace
