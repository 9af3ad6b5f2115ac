#!/usr/bin/env python3
"""dist/boinc/stage-work.sh, the work generator, in a project folder whose
BOINC commands (bin/stage_file, bin/create_work) and database client (mysql)
are stand-ins that record how they were called: it tops the unsent units up
to the cushion and no further, with boinc-export's files, the templates and
the database password kept off every command line.

usage: stage_test.py BUILD_DIR"""
import os
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from boinctest import check, fresh_folder, read  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.path.dirname(SOURCE)
RECORDER = """#!/bin/sh
{ printf '%s' "$(basename "$0")"; for a in "$@"; do printf ' %s' "$a"; done; printf ' MYSQL_PWD=%s\\n' "$MYSQL_PWD"; } >> "$CALLS"
"""


def stand_in(path, extra=""):
    with open(path, "w") as f:
        f.write(RECORDER + extra)
    os.chmod(path, stat.S_IRWXU)


def main():
    build = os.path.abspath(sys.argv[1])
    tool = os.path.join(build, "revstack-tool")
    with tempfile.TemporaryDirectory() as root:
        coordinator = fresh_folder(root, "coordinator")
        with open(os.path.join(coordinator, "units.txt"), "w") as f:
            f.write("".join("P-%d 9 2 1 4 3 5\n" % i for i in range(6)))
        subprocess.run([tool, "make-db", "--text", "units.txt"], cwd=coordinator, check=True, capture_output=True)
        project = fresh_folder(root, "project")
        os.makedirs(os.path.join(project, "bin"))
        stand_in(os.path.join(project, "bin", "stage_file"))
        stand_in(os.path.join(project, "bin", "create_work"))
        fake = fresh_folder(root, "path")
        stand_in(os.path.join(fake, "mysql"), 'cat "$UNSENT"\n')
        with open(os.path.join(project, "config.xml"), "w") as f:
            f.write("<boinc><config>\n<db_name>rs</db_name>\n<db_user>rsadm</db_user>\n"
                    "<db_passwd>pw-42</db_passwd>\n<db_host>localhost</db_host>\n</config></boinc>\n")
        calls = os.path.join(root, "calls")
        unsent = os.path.join(root, "unsent")
        env = dict(os.environ, PATH=fake + ":" + os.environ["PATH"], CALLS=calls, UNSENT=unsent)
        script = os.path.join(SOURCE, "dist", "boinc", "stage-work.sh")

        def stage(count_unsent):
            with open(unsent, "w") as f:
                f.write("%d\n" % count_unsent)
            if os.path.exists(calls):
                os.remove(calls)
            subprocess.run([script, "--project", project, "--coordinator", coordinator, "--cushion", "3",
                            "--tool", tool, "--once"], env=env, check=True, capture_output=True)
            return read(calls).splitlines()

        # Two results unsent: one unit waits; two more are made.
        lines = stage(2)
        check(len(lines) == 5, "\n".join(lines))
        check(lines[0].startswith("mysql -N -B -h localhost -u rsadm rs -e SELECT COUNT(*) FROM result"), lines[0])
        check(all(line.endswith(" MYSQL_PWD=pw-42") == line.startswith("mysql") for line in lines),
              "the password reached more than mysql's environment:\n" + "\n".join(lines))
        check(all("pw-42" not in line.rsplit(" MYSQL_PWD=", 1)[0] for line in lines), "the password on a command line")
        for n, (staged, created) in enumerate(zip(lines[1::2], lines[2::2])):
            name = staged.split()[1].split("/")[-1]
            check(name.startswith("revstack_%d_" % n), staged)
            check(read(os.path.join(project, "revstack-work", name)).startswith("WORK=%d,P-%d,9," % (n, n)), name)
            check(created == "create_work --appname revstack --wu_name %s --wu_template templates/revstack_in "
                  "--result_template templates/revstack_out %s MYSQL_PWD=" % (name, name), created)
        # The cushion is full: nothing is exported.
        check(len(stage(6)) == 1, "units were made beyond the cushion")
        table = subprocess.run([tool, "show-db", "--csv", os.path.join(coordinator, "REVSTACK.BIN")], check=True,
                               capture_output=True, text=True).stdout
        check(table.count(",held,") == 2, table)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
