# Sourced by build.sh and build-windows.sh: the application folder a build ships
# (ZELD_APP_DIR, else zeld's own config/) and the build folder named after it.
# Each application has a folder of its own, so that one build folder never holds
# two applications: <base> for zeld's own, <base>-<name> for another, <name> its
# program's name (cmake/application.cmake). A CMAKE_ARGS naming the application is
# refused: the folder's name would not follow it.

# Sets app_dir and app_build_dir from the base folder `$1` and the caller's name `$2`.
choose_app_build_dir() {
  local base=$1 caller=$2 root name
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  case " ${CMAKE_ARGS:-} " in
    *ZELD_APP_DIR*)
      echo "$caller: name the application with ZELD_APP_DIR=<folder>, not in CMAKE_ARGS" >&2
      exit 2
      ;;
  esac
  app_dir=$(cd "${ZELD_APP_DIR:-$root/config}" && pwd) || {
    echo "$caller: the application folder ${ZELD_APP_DIR} does not exist" >&2
    exit 2
  }
  name=$(cmake -DZELD_APP_DIR="$app_dir" -P "$root/cmake/application.cmake")
  if [ "$app_dir" = "$root/config" ]; then
    app_build_dir=$base
  else
    app_build_dir=$base-$name
  fi
}
