// Registers this program's daily maintenance task with the Task Scheduler, visibly.
#include "../wren.h"
#include <taskschd.h>
#include <comdef.h>
#include <cstdio>

int main() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ITaskService* svc = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService, (void**)&svc))) {
    std::puts("Task Scheduler not available");
    return 1;
  }
  svc->Connect(_variant_t(), _variant_t(), _variant_t(), _variant_t());
  ITaskFolder* root = nullptr;
  svc->GetFolder(_bstr_t(L"\\"), &root);
  ITaskDefinition* def = nullptr;
  svc->NewTask(0, &def);
  IRegistrationInfo* info = nullptr;
  def->get_RegistrationInfo(&info);
  info->put_Description(_bstr_t(L"Compacts the photo library once a day."));
  ITriggerCollection* triggers = nullptr;
  def->get_Triggers(&triggers);
  ITrigger* t = nullptr;
  triggers->Create(TASK_TRIGGER_DAILY, &t);
  t->put_StartBoundary(_bstr_t(L"2027-01-01T03:00:00"));
  IActionCollection* actions = nullptr;
  def->get_Actions(&actions);
  IAction* a = nullptr;
  actions->Create(TASK_ACTION_EXEC, &a);
  IExecAction* exec = nullptr;
  a->QueryInterface(IID_IExecAction, (void**)&exec);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  exec->put_Path(_bstr_t(self));
  exec->put_Arguments(_bstr_t(L"--compact"));
  IRegisteredTask* reg = nullptr;
  HRESULT hr = root->RegisterTaskDefinition(_bstr_t(L"PhotoLibrary Compact"), def, TASK_CREATE_OR_UPDATE,
                                            _variant_t(), _variant_t(), TASK_LOGON_INTERACTIVE_TOKEN, _variant_t(L""), &reg);
  std::printf("task %s\n", SUCCEEDED(hr) ? "registered" : "not registered");
  return SUCCEEDED(hr) ? 0 : 1;
}
