// exports the Application log to CSV for a support case
using System;
using System.Diagnostics;
using System.IO;

static class EventExport {
  static void Main(string[] a) {
    var log = new EventLog(a.Length > 0 ? a[0] : "Application");
    using (var w = new StreamWriter(a.Length > 1 ? a[1] : "events.csv")) {
      foreach (EventLogEntry e in log.Entries)
        w.WriteLine("{0:o},{1},{2},\"{3}\"", e.TimeGenerated, e.EntryType, e.Source, e.Message.Replace("\"", "'"));
    }
  }
}
