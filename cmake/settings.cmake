# Build settings of the application: identity, origins, servers and keys. Every one is a cache
# variable so a packager or a test build can set it without touching the code.
set(ORVANE_IDENTIFIER "com.orvane.chat" CACHE STRING "Application identifier (reverse DNS)")
set(ORVANE_SITE_DOMAIN "orvane.com" CACHE STRING "The maker's site domain")
set(ORVANE_WEB_ORIGIN "https://chat.orvane.com" CACHE STRING "Origin of the web client")
set(ORVANE_AUTH_ORIGIN "https://auth.orvane.com" CACHE STRING "Built-in sign-in origin")
set(ORVANE_UPDATE_ORIGIN "https://updates.orvane.com" CACHE STRING "Update server origin")
set(ORVANE_HELP_URL "https://orvane.com/help/" CACHE STRING "Help page opened from the Help menu")
# Minisign public key of the application updater (base64 of the two-line key file). The default
# is a key whose secret half was discarded, so nothing verifies against it; release builds set
# the real key.
set(ORVANE_UPDATER_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTUyMTVFNkVCOTQ3RjM0RgpSV1JQODBlNWJsNGhWUm40V0htazhGQzJqdnRCenZKZng5am1uaGNmL1o2OEh4QjNkVWlibnNJUgo="
  CACHE STRING "Updater public key (base64 of a minisign public key file)")
# The most one application update package may write when it is installed, in bytes: well above
# the size of our own installation, so that only a package that expands without end is refused.
set(ORVANE_MAX_UPDATE_BYTES "1073741824" CACHE STRING
  "Most bytes one application update package may write when installed")
if(NOT ORVANE_MAX_UPDATE_BYTES MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "ORVANE_MAX_UPDATE_BYTES must be a positive whole number of bytes")
endif()
# Ed25519 public key (base64, 32 bytes) that signs web bundles, and the label the signature covers.
# The label is the first line of every signed message; "{slug}" in it stands for the product slug.
set(ORVANE_BUNDLE_PUBKEY "" CACHE STRING "Web-bundle verification key (base64 Ed25519 public key)")
set(ORVANE_BUNDLE_SIGNATURE_LABEL "orvane-web-{slug}" CACHE STRING
  "Web-bundle signature label; {slug} stands for the product slug")
