# Lays out and signs the development Pylora.app. Run by the dev-bundle target with -D BUNDLE,
# LAUNCHER, IDLE_SLEEP, GATEWAY_SCRIPT, NODE, VERSION, RELEASE_TOOL, KEYS and, where built, INSTALLER,
# APP and OBJCOPY (our programs then go in without their debug sections).
set(contents ${BUNDLE}/Contents)
set(label works.vandrelle.pylora.gateway)

function(place source destination)
    get_filename_component(folder ${destination} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    # A copy, never a link: the launcher finds its bundle from its own resolved path.
    file(COPY_FILE ${source} ${destination} ONLY_IF_DIFFERENT)
endfunction()

function(place_program source destination)
    if(NOT OBJCOPY)
        place(${source} ${destination})
        return()
    endif()
    if(NOT ${source} IS_NEWER_THAN ${destination})
        return()
    endif()
    get_filename_component(folder ${destination} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    execute_process(COMMAND ${OBJCOPY} --strip-debug ${source} ${destination}.part RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "objcopy could not place ${source}")
    endif()
    file(RENAME ${destination}.part ${destination})
endfunction()

function(write_if_changed path text)
    if(EXISTS ${path})
        file(READ ${path} current)
        if(current STREQUAL text)
            return()
        endif()
    endif()
    get_filename_component(folder ${path} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(WRITE ${path} "${text}")
endfunction()

# A throwaway key pair per use, made once per build folder; the public key is kept beside the
# secret one, which never leaves the build folder.
function(key_pair name public_out)
    set(secret ${KEYS}/${name}.key)
    set(public ${KEYS}/${name}.pub)
    if(NOT EXISTS ${secret} OR NOT EXISTS ${public})
        file(MAKE_DIRECTORY ${KEYS})
        file(CHMOD ${KEYS} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
        file(REMOVE ${secret} ${public})
        execute_process(COMMAND ${RELEASE_TOOL} keygen ${secret}
                        OUTPUT_VARIABLE key OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "pylora-release keygen failed for ${secret}")
        endif()
        file(WRITE ${public} "${key}\n")
    endif()
    file(STRINGS ${public} key LIMIT_COUNT 1)
    set(${public_out} ${key} PARENT_SCOPE)
endfunction()

key_pair(update update_key)
key_pair(app-signing app_signing_key)

place_program(${LAUNCHER} ${contents}/Library/LaunchServices/PyloraGatewayLauncher)
place_program(${IDLE_SLEEP} ${contents}/Library/LaunchServices/PyloraIdleSleep)
if(INSTALLER)
    place_program(${INSTALLER} ${contents}/Library/LaunchServices/PyloraUpdateInstaller)
endif()
if(APP)
    place_program(${APP} ${contents}/MacOS/Pylora)
endif()

write_if_changed(${contents}/Info.json "{
    \"CFBundleIdentifier\": \"works.vandrelle.pylora.macos\",
    \"CFBundleName\": \"Pylora\",
    \"CFBundleShortVersionString\": \"${VERSION}\",
    \"CFBundleVersion\": \"1\",
    \"PyloraAppSigningPublicKey\": \"${app_signing_key}\",
    \"PyloraSingleInstanceProtocol\": 1,
    \"SUPublicEDKey\": \"${update_key}\"
}
")

write_if_changed(${contents}/Library/LaunchAgents/${label}.json "{
    \"Label\": \"${label}\",
    \"Program\": \"Library/LaunchServices/PyloraGatewayLauncher\",
    \"KeepAlive\": true,
    \"RunAtLoad\": true
}
")

set(gateway ${contents}/Resources/Gateway)
file(MAKE_DIRECTORY ${gateway}/bin ${gateway}/native)
# A copy of the machine's node, so that the Gateway's executable lies inside the bundle as in a
# release (/proc/<pid>/exe names it). Neither a symbolic link (it would leave the bundle, which
# the code signature refuses) nor a hard link (a test changing the bundle's file in place would
# change the machine's node).
if(IS_SYMLINK ${gateway}/bin/node)
    file(REMOVE ${gateway}/bin/node)
endif()
place(${NODE} ${gateway}/bin/node)
place(${GATEWAY_SCRIPT} ${gateway}/gateway.mjs)
# The stand-in's own modules beside it (tests excluded); the build identity covers them all.
get_filename_component(script_folder ${GATEWAY_SCRIPT} DIRECTORY)
file(GLOB modules ${script_folder}/*.mjs)
list(FILTER modules EXCLUDE REGEX "(\\.test\\.mjs|/gateway\\.mjs)$")
set(module_digests "")
foreach(module ${modules})
    get_filename_component(name ${module} NAME)
    place(${module} ${gateway}/${name})
    file(SHA256 ${module} digest)
    string(APPEND module_digests "${name} ${digest}\n")
endforeach()
if(NOT EXISTS ${gateway}/native/pylora_crypto.node)
    file(TOUCH ${gateway}/native/pylora_crypto.node)
endif()
file(SHA256 ${GATEWAY_SCRIPT} build_id)
if(module_digests)
    string(SHA256 build_id "${build_id}\n${module_digests}")
endif()
write_if_changed(${gateway}/build-id "${build_id}\n")

# Signing refuses entries that others may write; the builder's umask must not decide that.
execute_process(COMMAND chmod -R go-w ${BUNDLE} RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "could not narrow the modes of ${BUNDLE}")
endif()
execute_process(COMMAND ${RELEASE_TOOL} sign-bundle ${BUNDLE} ${KEYS}/app-signing.key RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "pylora-release sign-bundle failed for ${BUNDLE}")
endif()
