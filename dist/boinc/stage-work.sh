#!/usr/bin/env bash
# The work generator of a Revstack project on a BOINC server: keeps a small
# cushion of units created ahead, so that a solution that lowers a family's
# flip count still reaches the family's units that are not yet sent (those
# wait, free, in the work database until they are needed).
#
#   stage-work.sh --coordinator FOLDER [--project DIR] [--cushion N]
#                 [--tool PATH] [--every SECONDS] [--once]
#
# Each round counts the project's unsent results of the app revstack (in the
# project's database, with the credentials of its config.xml; the password
# goes to mysql through MYSQL_PWD, never on a command line), and when fewer
# than N units (two results each) wait, takes the missing ones from the work
# database with revstack-tool boinc-export, stages each input file and calls
# create_work with the templates of dist/boinc/templates (installed in the
# project's templates/ folder). A unit whose workunit could not be created
# stays held for BOINC: the coordinator's statistics pass frees it after
# three days, as any held unit.
set -euo pipefail

project=$PWD coordinator="" cushion=10 tool=revstack-tool every=60 once=0
usage() {
  sed -n '6,7p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case $1 in
    --project) [ $# -ge 2 ] || usage; project=$2; shift 2 ;;
    --coordinator) [ $# -ge 2 ] || usage; coordinator=$2; shift 2 ;;
    --cushion) [ $# -ge 2 ] || usage; cushion=$2; shift 2 ;;
    --tool) [ $# -ge 2 ] || usage; tool=$2; shift 2 ;;
    --every) [ $# -ge 2 ] || usage; every=$2; shift 2 ;;
    --once) once=1; shift ;;
    -h | --help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) usage ;;
  esac
done
[ -n "$coordinator" ] || usage
[[ $cushion =~ ^[0-9]+$ && $every =~ ^[0-9]+$ ]] || usage
cd "$project"
[ -f config.xml ] || { echo "stage-work.sh: $project holds no config.xml of a BOINC project" >&2; exit 1; }

# One value of the project's config.xml.
config() {
  sed -n "s:.*<$1>\\(.*\\)</$1>.*:\\1:p" config.xml | head -n 1
}

unsent_results() {
  MYSQL_PWD=$(config db_passwd) mysql -N -B -h "$(config db_host)" -u "$(config db_user)" "$(config db_name)" \
    -e "SELECT COUNT(*) FROM result JOIN app ON result.appid = app.id WHERE app.name = 'revstack' AND result.server_state = 2"
}

round() {
  local unsent waiting need file name
  unsent=$(unsent_results)
  [[ $unsent =~ ^[0-9]+$ ]] || { echo "stage-work.sh: cannot count the unsent results" >&2; return 1; }
  waiting=$(((unsent + 1) / 2))
  need=$((cushion - waiting))
  [ "$need" -gt 0 ] || return 0
  mkdir -p revstack-work
  "$tool" boinc-export -W "$coordinator" -o revstack-work --count "$need" | while read -r file; do
    # A unit handed out again later gets a workunit of a new name.
    name=$(basename "$file")_$(date +%s)
    mv "$file" "revstack-work/$name"
    if bin/stage_file "revstack-work/$name" &&
      bin/create_work --appname revstack --wu_name "$name" --wu_template templates/revstack_in \
        --result_template templates/revstack_out "$name"; then
      echo "stage-work.sh: created $name"
    else
      echo "stage-work.sh: no workunit for $name; the unit stays held for BOINC" >&2
    fi
  done
}

if [ "$once" -eq 1 ]; then
  round
  exit
fi
while :; do
  round || true
  sleep "$every"
done
