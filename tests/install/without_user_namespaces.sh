#!/bin/sh
# without_user_namespaces.sh UNSHARE COMMAND...: runs COMMAND as on a machine
# that allows no user namespaces (containers, some CI): in a user namespace
# of its own whose limit of further ones is 0. Where the machine allows none
# already (or has no unshare), COMMAND runs as it is.
unshare=$1
shift
if [ -z "$unshare" ] || ! "$unshare" --user /bin/true 2>/dev/null; then
  exec "$@"
fi
exec "$unshare" --user --map-root-user /bin/sh -c '
  echo 0 >/proc/sys/user/max_user_namespaces ||
    { echo "without_user_namespaces.sh: cannot forbid user namespaces here" >&2; exit 1; }
  if "$0" --user /bin/true 2>/dev/null; then
    echo "without_user_namespaces.sh: user namespaces are still allowed" >&2
    exit 1
  fi
  exec "$@"' "$unshare" "$@"
