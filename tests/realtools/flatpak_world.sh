# shellcheck shell=bash
# Builds flatpak worlds that the sandbox does not publish by itself: an app
# whose sandbox widens, a second branch, an end-of-life runtime, the remote
# added to the user installation too. Source it after the sandbox's env;
# every function writes into $KEL_SANDBOX only.

fw_arch=$(uname -m)

fw_flatpak() {
  "$KEL_SANDBOX/bin/flatpak" "$@" >"$KEL_SANDBOX/flatpak/build.log" 2>&1 || {
    cat "$KEL_SANDBOX/flatpak/build.log" >&2
    return 1
  }
}

# fw_app ID NAME BRANCH VERSION [CONTEXT]: exports a new commit of app ID on
# BRANCH, with CONTEXT (lines of a [Context] group, "\n"-separated) as its
# sandbox permissions. Call fw_update_repo afterwards.
fw_app() {
  local id=$1 name=$2 branch=$3 version=$4 context=${5:-}
  local dir=$KEL_SANDBOX/flatpak/build/fw-$id-$branch
  rm -rf "$dir"
  mkdir -p "$dir/files/bin" "$dir/export" "$dir/files/share/app-info/xmls"
  printf '#!/bin/sh\necho "%s %s"\n' "$name" "$version" >"$dir/files/bin/$id"
  chmod +x "$dir/files/bin/$id"
  {
    printf '[Application]\nname=%s\nruntime=org.kel.Platform/%s/1.0\nsdk=org.kel.Platform/%s/1.0\ncommand=%s\n' \
      "$id" "$fw_arch" "$fw_arch" "$id"
    if [ -n "$context" ]; then printf '\n[Context]\n%b\n' "$context"; fi
  } >"$dir/metadata"
  gzip -n >"$dir/files/share/app-info/xmls/$id.xml.gz" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<components version="0.8" origin="flatpak">
  <component type="desktop-application">
    <id>$id</id>
    <name>$name</name>
    <summary>$name, built for a test</summary>
    <metadata_license>CC0-1.0</metadata_license>
    <project_license>MIT</project_license>
    <releases><release version="$version" timestamp="$(date +%s)"/></releases>
    <bundle type="flatpak">app/$id/$fw_arch/$branch</bundle>
  </component>
</components>
XML
  fw_flatpak build-export "$KEL_SANDBOX/flatpak/repo" "$dir" "$branch"
}

# fw_runtime_eol REASON: a new commit of the runtime, marked end-of-life.
fw_runtime_eol() {
  local dir=$KEL_SANDBOX/flatpak/build/fw-runtime
  rm -rf "$dir"
  mkdir -p "$dir/usr/share/kel-platform" "$dir/files"
  date +%s%N >"$dir/usr/share/kel-platform/RELEASE"
  printf '[Runtime]\nname=org.kel.Platform\nruntime=org.kel.Platform/%s/1.0\nsdk=org.kel.Platform/%s/1.0\n' \
    "$fw_arch" "$fw_arch" >"$dir/metadata"
  fw_flatpak build-export --runtime --end-of-life="$1" "$KEL_SANDBOX/flatpak/repo" "$dir" 1.0
}

fw_update_repo() {
  fw_flatpak build-update-repo "$KEL_SANDBOX/flatpak/repo"
  # Installations read search data from their own copy of the appstream.
  "$KEL_SANDBOX/bin/flatpak" update --appstream >/dev/null 2>&1 || true
  if "$KEL_SANDBOX/bin/flatpak" remotes --user --columns=name 2>/dev/null | grep -qx sandbox; then
    "$KEL_SANDBOX/bin/flatpak" update --user --appstream >/dev/null 2>&1 || true
  fi
}

# fw_user_remote: the sandbox's remote added to the user installation too.
fw_user_remote() {
  fw_flatpak remote-add --user --no-gpg-verify sandbox "file://$KEL_SANDBOX/flatpak/repo"
  "$KEL_SANDBOX/bin/flatpak" update --user --appstream >/dev/null 2>&1 || true
}
