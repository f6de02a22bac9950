"""The sync on a terminal: the password prompt, job control and signals there, choosing among
several address books.

Run: tst_sync_terminal.py TOOL SERVER [CASE...]   (SERVER: one of sync_servers.SERVERS)"""

import os
import pty
import re
import resource
import shlex
import signal
import termios
import time

import sync_case
import sync_servers
from sync_case import card, Phone, names, QUIET, PROMPT, read, SyncCase


class TestTerminal(SyncCase):
    def args(self, *more, url=None):
        return ["sync", "--url", url or self.book_url, "--user", sync_servers.USER,
                "--timeout", "3"] + list(more) + [self.db]

    def test_password_asked_without_echo(self):
        # typed, exit status, expected on the terminal
        table = [("wrong password", "wrong", 1, "refused the user name or password (401)"),
                 ("the password", sync_servers.PASSWORD, 0, "pushed: Ann")]
        self.add(("Ann",))
        for name, typed, status, expected in table:
            with self.subTest(typed=name):
                code, shown = self.on_terminal(self.args(), [(PROMPT, typed + "\n")],
                                               ended=self.assert_terminal_as_it_was)
                self.assertEqual(code, status, shown)
                self.assertIn(expected, shown)
                self.assertNotIn(typed, shown)
        self.assertEqual(names(self.phone.cards()), ["Ann"])

    def test_stopped_at_the_prompt_then_on(self):
        # Ctrl-Z at the prompt, in a shell with job control, and fg: the shell had the echo
        # back while the tool was stopped; the tool turns it off again before the password.
        self.add(("Ann",))
        line = " ".join(shlex.quote(a) for a in [sync_case.TOOL] + self.args()) + "\n"

        def once_the_echo_is_off(shown):
            deadline = time.monotonic() + 10
            while termios.tcgetattr(self.terminal)[3] & termios.ECHO:
                self.assertLess(time.monotonic(), deadline, "the echo is left on after fg")
                time.sleep(0.02)
            return sync_servers.PASSWORD + "\n"

        os.environ["PS1"], ps1 = "$ ", os.environ.get("PS1")
        try:
            code, shown = self.on_terminal(
                None, [("$ ", line), (PROMPT, "\x1a"), ("Stopped", "fg\n"),
                       ("sync", once_the_echo_is_off), ("in sync with", "exit\n")],
                command=["bash", "--norc", "--noprofile", "-i"])
        finally:
            if ps1 is None:
                del os.environ["PS1"]
            else:
                os.environ["PS1"] = ps1
        self.assertEqual(code, 0, shown)  # the shell's: that of the tool, its last command
        self.assertIn("pushed: Ann", shown)
        self.assertNotIn(sync_servers.PASSWORD, shown)
        self.assertEqual(names(self.phone.cards()), ["Ann"])

    def assert_terminal_as_it_was(self, master):
        """The terminal's settings are a new one's again: the echo back on, nothing else left
        changed."""
        master2, slave2 = pty.openpty()
        fresh = termios.tcgetattr(slave2)
        os.close(master2)
        os.close(slave2)
        now = termios.tcgetattr(master)
        self.assertTrue(now[3] & termios.ECHO, "the echo is left off")
        self.assertEqual(now, fresh)

    def test_signal_at_the_prompt_gives_the_echo_back(self):
        # what ends the tool at the prompt: typed on the terminal, or a signal sent to it
        table = [("Ctrl-C", "\x03", signal.SIGINT), ("Ctrl-\\", "\x1c", signal.SIGQUIT),
                 ("SIGTERM", signal.SIGTERM, signal.SIGTERM),
                 ("SIGHUP", signal.SIGHUP, signal.SIGHUP)]
        self.add(("Ann",))
        before = read(self.db)
        core = resource.getrlimit(resource.RLIMIT_CORE)
        resource.setrlimit(resource.RLIMIT_CORE, (0, core[1]))  # SIGQUIT's core dump
        try:
            for name, answer, sig in table:
                with self.subTest(by=name):
                    code, shown = self.on_terminal(self.args(), [(PROMPT, answer)],
                                                   ended=self.assert_terminal_as_it_was)
                    self.assertIn(code, (-sig, 128 + sig), shown)
                    self.assertEqual(read(self.db), before)
        finally:
            resource.setrlimit(resource.RLIMIT_CORE, core)
        # A signal the tool was started to ignore (nohup) is ignored at the prompt too.
        ignored = signal.signal(signal.SIGHUP, signal.SIG_IGN)
        try:
            code, shown = self.on_terminal(
                self.args(), [(PROMPT, signal.SIGHUP), ("", sync_servers.PASSWORD + "\n")],
                ended=self.assert_terminal_as_it_was)
        finally:
            signal.signal(signal.SIGHUP, ignored)
        self.assertEqual(code, 0, shown)
        self.assertNotIn(sync_servers.PASSWORD, shown)
        self.assertEqual(names(self.phone.cards()), ["Ann"])

    def test_several_books_chosen_on_the_terminal(self):
        second = self.server.make_book("work", "Work people")
        work = Phone(self.server)
        work.book = second
        work.put("w.vcf", card("w", "Wendy Work"))
        self.add(("Ann",))
        question = "Which one (1-2)? "

        def number_of_work(shown):
            return re.search(r"^  (\d+)  Work people  (\S+)$", shown, re.M).group(1) + "\n"

        before = read(self.db)
        root = self.server.origin + "/"
        for answer in ["3\n", "work\n"]:
            with self.subTest(answer=answer):
                code, shown = self.on_terminal(
                    self.args("--password-file", self.pwfile, url=root), [(question, answer)])
                self.assertEqual(code, 1, shown)
                self.assertIn("several address books: name the one to sync with --url", shown)
                self.assertEqual(read(self.db), before)
        code, shown = self.on_terminal(self.args("--password-file", self.pwfile, url=root),
                                       [(question, number_of_work)])
        self.assertEqual(code, 0, shown)
        listed = re.findall(r"^  (\d+)  (.+)  (\S+)$", shown, re.M)
        self.assertIn(("Work people", self.server.origin + second),
                      [(name, url) for _, name, url in listed])
        self.assertIn(self.book_url, [url for _, _, url in listed])
        self.assertIn("in sync with " + self.server.origin + second, shown)
        self.assertEqual(names(work.cards()), ["Ann", "Wendy Work"])
        self.assertEqual(self.phone.cards(), {})
        # The choice is remembered: the next run asks nothing.
        r = self.sync(url=False)
        self.assertIn("in sync with " + self.server.origin + second, r.stdout)
        self.assertIn(QUIET, r.stdout)


if __name__ == "__main__":
    sync_case.main()
