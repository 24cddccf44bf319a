# Shared by tests/packaging/run.sh and tests/release/run.sh: counting checks, and the profile
# block the test caller's answers make. Needs $work (a scratch directory).
passed=0
failed=0
not_run=0
check() {  # check NAME COMMAND...: runs the command, counts and shows the result
  local name=$1
  shift
  local status=0
  "$@" >"$work/check.log" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    echo "ok     $name"
  elif [ "$status" -eq 77 ]; then
    not_run=$((not_run + 1))
    echo "skip   $name (not run: $(tail -1 "$work/check.log"))"
  else
    failed=$((failed + 1))
    echo "FAILED $name"
    sed 's/^/       /' "$work/check.log" | tail -40
  fi
}
contains() { grep -qF -- "$2" "$1" || { echo "no '$2' in $1:"; cat "$1"; return 1; }; }

# The profile block a caller named $1 (default "Guest Caller", the local demo's) makes with
# the answers M;2;Y;Y;N;S;Y;N;Y;3;1;2;S;S;N;Y;N.
block() {
  local ten="          "
  printf '%s\r\n' "Data Profile for ${1:-Guest Caller}" $'\r' \
    "Sex = Male with an Age group of 25 to 34 years" \
    "I am Dominant and these are my interests ..." $'\r' \
    "Bondage        : I enjoy it${ten}Spanking       : I don't enjoy it" \
    "Whipping       : I Sometimes enjoy it${ten}Tattoo's       : I enjoy it" \
    "Cross Dressing : I sometimes enjoy it${ten}Leather        : I Sometimes enjoy it" \
    "Latex          : I don't enjoy it${ten}Piercing       : I enjoy it" \
    "Maid Service   : I don't enjoy it${ten}Boots          : I don't enjoy it" $'\r' \
    "I will answer mail." " I'm interested in people with Varied interests." "I'm Single" \
    "Sexual Preference : Heterosexual" " "
}
profile_holds() {  # profile_holds FILE N [NAME]: FILE is N whole blocks of caller NAME
  : >"$work/want"
  for _ in $(seq "$2"); do block "${3:-}" >>"$work/want"; done
  cmp "$work/want" "$1" || { diff <(cat -A "$work/want") <(cat -A "$1") | head -20; return 1; }
}

# The shipped one-door set-up in directory $1 from the examples in $2: the examples' DOOR.DEF
# as it is (value 3 SIGNIN, value 4 STDIO), so each test caller signs in under a name.
signin_setup() {
  mkdir -p "$1" && cp "$2/DOOR.DEF" "$1/" && [ "$(sed -n 3p "$1/DOOR.DEF")" = SIGNIN ] ||
    { echo "the examples' DOOR.DEF does not sign callers in"; return 1; }
}

# The callers' store in directory $1 holds caller $2 (a name of two words), with a yescrypt
# hash ($y$): the door's crypt(3) works, and offers its strongest method.
registered() {
  local record="$1/vormica.callers.d/names/${2^^}"
  grep -qx "name=$2" "$record" 2>/dev/null &&
    grep -q '^hash=\$y\$' "$record" &&
    [ "$(stat -c %a "$record")" = 600 ] && [ "$(stat -c %a "$1/vormica.callers.d")" = 700 ] ||
    { echo "$2 is not registered with a yescrypt hash:"; ls -lR "$1/vormica.callers.d"; cat "$record"; return 1; }
}
