// heron-remind: schedules desktop reminders as Windows scheduled tasks in
// the user's own \Heron\Reminders folder, through schtasks.
using System;
using System.Diagnostics;
using System.Globalization;
using System.Text.RegularExpressions;

static class Remind
{
    const string Folder = "\\Heron\\Reminders\\";

    static int Schtasks(string arguments)
    {
        var info = new ProcessStartInfo("schtasks.exe", arguments) { UseShellExecute = false };
        try
        {
            using (var p = Process.Start(info)) { p.WaitForExit(); return p.ExitCode; }
        }
        catch (System.ComponentModel.Win32Exception e)
        {
            Console.Error.WriteLine("cannot run schtasks: " + e.Message);
            return 1;
        }
    }

    static int Main(string[] args)
    {
        if (args.Length >= 3 && args[0] == "add")
        {
            DateTime when;
            if (!DateTime.TryParseExact(args[1], "yyyy-MM-dd'T'HH:mm", CultureInfo.InvariantCulture,
                                        DateTimeStyles.AssumeLocal, out when) || when < DateTime.Now)
            {
                Console.Error.WriteLine("time must be in the future, as 2030-01-31T09:30");
                return 2;
            }
            string text = string.Join(" ", args, 2, args.Length - 2).Replace("\"", "'");
            string name = Regex.Replace(text, "[^A-Za-z0-9]+", "-").Trim('-');
            if (name.Length > 40) name = name.Substring(0, 40);
            string action = "msg.exe * \\\"" + text + "\\\"";
            return Schtasks(string.Format("/Create /TN \"{0}{1}\" /SC ONCE /SD {2} /ST {3} /TR \"{4}\" /F",
                Folder, name, when.ToString("MM/dd/yyyy", CultureInfo.InvariantCulture), when.ToString("HH:mm"), action));
        }
        if (args.Length == 1 && args[0] == "list") return Schtasks("/Query /TN \"" + Folder + "\" /FO LIST");
        if (args.Length == 2 && args[0] == "remove") return Schtasks("/Delete /TN \"" + Folder + args[1] + "\" /F");
        Console.Error.WriteLine("usage: heron-remind add YYYY-MM-DDTHH:MM TEXT... | list | remove NAME");
        return 2;
    }
}
