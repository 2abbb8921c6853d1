# The opening of every test through a real mail system. A test sets mta
# (postfix, exim or sendmail) and uses (the libraries it needs besides lib.sh and its
# mail system's, in order), then sources this with its own arguments:
#   mta=postfix uses="smtp tagging"
#   source "$(dirname "$0")/start.sh" "$@"
# Reads BUILD_DIR and SOURCE_DIR from those arguments into build and src;
# the test needs root, which starts the mail system and installs tovrin,
# and the mail system itself.
set -u
build=$(realpath "$1") src=$(realpath "$2")
test_name=$(basename "$0" .sh)
[ "$(id -u)" -eq 0 ] || { echo "$test_name: needs root, to run $mta and install" >&2; exit 1; }
case $mta in
  postfix) command -v postfix >/dev/null || { echo "$test_name: Postfix is not installed" >&2; exit 1; } ;;
  exim) command -v exim4 >/dev/null || { echo "$test_name: Exim is not installed" >&2; exit 1; } ;;
  sendmail) [ -e /etc/mail/sendmail.mc ] && command -v m4 >/dev/null ||
    { echo "$test_name: Sendmail (sendmail-bin, sendmail-cf, m4) is not installed" >&2; exit 1; } ;;
esac
# shellcheck source=lib.sh
source "$src/tests/mta/lib.sh"
# shellcheck source=/dev/null
source "$src/tests/mta/${mta}_lib.sh"
for library in ${uses:-}; do
  # shellcheck source=/dev/null
  source "$src/tests/mta/${library}_lib.sh"
done
