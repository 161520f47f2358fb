# Lays out the development Pylora.app. Run by the dev-bundle target with -D BUNDLE, LAUNCHER,
# GATEWAY_SCRIPT, NODE, VERSION and, where built, INSTALLER and APP.
set(contents ${BUNDLE}/Contents)
set(label works.vandrelle.pylora.gateway)

function(place source destination)
    get_filename_component(folder ${destination} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    # A copy, never a link: the launcher finds its bundle from its own resolved path.
    file(COPY_FILE ${source} ${destination} ONLY_IF_DIFFERENT)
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

place(${LAUNCHER} ${contents}/Library/LaunchServices/PyloraGatewayLauncher)
if(INSTALLER)
    place(${INSTALLER} ${contents}/Library/LaunchServices/PyloraUpdateInstaller)
endif()
if(APP)
    place(${APP} ${contents}/MacOS/Pylora)
endif()

write_if_changed(${contents}/Info.json "{
    \"CFBundleIdentifier\": \"works.vandrelle.pylora.macos\",
    \"CFBundleName\": \"Pylora\",
    \"CFBundleShortVersionString\": \"${VERSION}\",
    \"CFBundleVersion\": \"1\",
    \"PyloraSingleInstanceProtocol\": 1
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
file(CREATE_LINK ${NODE} ${gateway}/bin/node SYMBOLIC)
place(${GATEWAY_SCRIPT} ${gateway}/gateway.mjs)
if(NOT EXISTS ${gateway}/native/pylora_crypto.node)
    file(TOUCH ${gateway}/native/pylora_crypto.node)
endif()
file(SHA256 ${GATEWAY_SCRIPT} build_id)
write_if_changed(${gateway}/build-id "${build_id}\n")
