#!/usr/bin/env bash
# Code signing: with a throwaway certificate made here, the packaging run signs
# every program and library that ships, the installer and the uninstaller it
# writes, and `osslsigncode verify` accepts each against that certificate; the
# certificate's password shows nowhere in the run's output. The build's own
# installer, made with no certificate configured, is unsigned and its
# packaging said so.
#
#   signing_test.sh BUILD WINEPREFIX VERSION
set -euo pipefail
build=$1
prefix=$2
version=$3
fail() { echo "signing: $*" >&2; exit 1; }
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A certificate for code signing, its key, and a PKCS#12 file with a password
# a shell would mangle if it went through one.
password='throwaway pass $HOME "quoted"'
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj "/CN=Torvan Dedud Cut test signing" -addext "extendedKeyUsage=codeSigning" \
  -addext "keyUsage=critical,digitalSignature" 2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/sign.pfx" -passout "pass:$password"

verify() { osslsigncode verify -CAfile "$work/cert.pem" -in "$1" 2>&1 | grep -q '^Signature verification: ok'; }

# The build's installer: no certificate was configured for it.
setup="$build/Torvan-Dedud-Cut-$version-setup.exe"
[ -f "$setup" ] || fail "no installer at $setup"
! verify "$setup" || fail "the unconfigured build's installer is signed"
grep -q "Unsigned build: no code-signing certificate is configured" "$build/cpack.log" ||
  fail "the unconfigured packaging run did not say the build is unsigned"

echo "packing again with a throwaway certificate"
(cd "$build" && TORVAN_SIGN_PFX="$work/sign.pfx" TORVAN_SIGN_PASSWORD="$password" \
  cpack -G NSIS -B "$work/pkg" >"$work/cpack.log" 2>&1) || { tail -20 "$work/cpack.log"; fail "cpack failed"; }
! grep -qF "$password" "$work/cpack.log" || fail "the certificate's password is in the packaging output"
signed="$work/pkg/Torvan-Dedud-Cut-$version-setup.exe"
verify "$signed" || fail "the installer is not signed"
staged="$work/pkg/_CPack_Packages/win64/NSIS/Torvan-Dedud-Cut-$version-setup"
count=0
while IFS= read -r -d '' f; do
  verify "$f" || fail "${f#$staged/} is not signed"
  count=$((count + 1))
done < <(find "$staged" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
[ "$count" -ge 8 ] || fail "only $count programs and libraries were found to check"
echo "$count programs and libraries signed"

# The uninstaller exists only once the installer has written it.
target='C:\torvan-signing-check'
dir="$prefix/drive_c/torvan-signing-check"
rm -rf "$dir"
timeout -k 10 300 wine "$signed" /S "/D=$target"
timeout -k 10 120 wineserver -w
[ -f "$dir/Uninstall.exe" ] || fail "the signed installer did not install"
verify "$dir/Uninstall.exe" || fail "the uninstaller is not signed"
verify "$dir/torvan-dedud-cut.exe" || fail "the installed program is not signed"
timeout -k 10 300 wine "$dir/Uninstall.exe" /S
timeout -k 10 120 wineserver -w
echo "installer, uninstaller and every shipped program signed and verified"
