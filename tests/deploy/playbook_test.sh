#!/usr/bin/env bash
# The Ansible playbook deploy/ansible/oxu-linux.yml run against this machine
# (no network: `-i localhost, -c local`) on the demo install source, in a
# drive map of its own:
#   1. the first run installs: the change is reported;
#   2. the second run finds everything intact: nothing changed at all;
#   3. after a file was edited by hand, the third run repairs it: reported.
# The Windows variant is syntax-checked where the collection ansible.windows
# is installed (Debian's ansible package has it).
#
#   tests/deploy/playbook_test.sh OXU_INSTALL SOURCE_FOLDER
# Exits with 77 (skipped) when ansible-playbook is missing (Debian: ansible).
set -euo pipefail
program=$(realpath "$1")
root=$(realpath "$2")
command -v ansible-playbook > /dev/null || { echo "ansible-playbook not found (Debian package ansible)"; exit 77; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
drives=$scratch/drives
mkdir -p "$drives/c:" "$scratch/tmp" "$scratch/ansible"
"$root/scripts/make-demo-source.sh" "$drives/c:/src"
printf 'OXUC_Function_Server_Databank=C:\\OXU\\FunctionServer.dat\r\n' > "$drives/c:/FileLoc"

# Ansible's own files stay in the scratch folder; its report is JSON.
export ANSIBLE_HOME=$scratch/ansible ANSIBLE_LOCAL_TEMP=$scratch/ansible/tmp ANSIBLE_REMOTE_TEMP=$scratch/ansible/tmp
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_STDOUT_CALLBACK=json
export LC_ALL=C.UTF-8  # Ansible refuses to run under a locale that is not UTF-8
export ANSIBLE_PYTHON_INTERPRETER=$(command -v python3)

python3 - "$scratch/vars.json" <<PYTHON
import json, sys
drives = "$drives"
json.dump({
    "oxu_install": "$program",
    "oxu_source": "C:\\\\src",
    "oxu_destination": "C:\\\\OXU",
    "oxu_components": ["Core", "Reports", "Manual"],
    "oxu_folders": [drives + "/c:/OXU/" + f for f in ("", "Core", "Reports", "Manual")],
    "oxu_report": "$scratch/report.json",
    "oxu_environment": {"OXU_DRIVES": drives, "TEMP": "$scratch/tmp"},
}, open(sys.argv[1], "w"))
PYTHON

# Runs the playbook; prints "<changes of the run> <changed of the report's task>".
run() {  # number
  local out=$scratch/run$1.json
  ansible-playbook -i localhost, -c local -e "@$scratch/vars.json" "$root/deploy/ansible/oxu-linux.yml" > "$out" ||
    { echo "run $1 of the playbook failed:"; cat "$out"; exit 1; }
  python3 - "$out" <<'PYTHON'
import json, sys
run = json.load(open(sys.argv[1]))
report = [t["hosts"]["localhost"] for p in run["plays"] for t in p["tasks"]
          if t["task"]["name"] == "Report what oxu-install changed"]
said = report[0].get("changed", False) if report and not report[0].get("skipped") else "skipped"
print(run["stats"]["localhost"]["changed"], str(said).lower())
PYTHON
}

expect() {  # what, got, wanted
  [ "$2" = "$3" ] || { echo "$1: got \"$2\", wanted \"$3\""; exit 1; }
  echo "$1: $2"
}

expect "first run (changes, report)" "$(run 1)" "2 true"   # the folders made, the components installed
expect "second run (changes, report)" "$(run 2)" "0 skipped"
cmp -s "$drives/c:/src/Files/Core/Core.ini" "$drives/c:/OXU/Core/Core.ini" || { echo "Core.ini was not installed"; exit 1; }
printf 'edited by hand\r\n' >> "$drives/c:/OXU/Core/Core.ini"
expect "third run after an edit (changes, report)" "$(run 3)" "1 true"
cmp -s "$drives/c:/src/Files/Core/Core.ini" "$drives/c:/OXU/Core/Core.ini" || { echo "Core.ini was not repaired"; exit 1; }
expect "fourth run (changes, report)" "$(run 4)" "0 skipped"

if ansible-doc -t module ansible.windows.win_command > /dev/null 2>&1; then
  ansible-playbook --syntax-check -i localhost, "$root/deploy/ansible/oxu-windows.yml" > /dev/null
  echo "the Windows variant: syntax checked"
else
  echo "the Windows variant: not checked (no collection ansible.windows)"
fi
