# Writes the gzipped manual page of PROGRAM in LOCALE to OUTPUT with help2man.
# The one-line description comes from the first line of the program's own help, so it is in
# the same language as the rest of the page.
# HOME must start empty: the program keeps the language of its first run in its settings.
file(REMOVE_RECURSE ${HOME})
file(MAKE_DIRECTORY ${HOME})
set(environment HOME=${HOME} XDG_CONFIG_HOME=${HOME}/config XDG_DATA_HOME=${HOME}/data
    XDG_STATE_HOME=${HOME}/state XDG_CACHE_HOME=${HOME}/cache)
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${environment} LC_ALL=${LOCALE} ${PROGRAM} --help
    OUTPUT_VARIABLE help
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --help failed: ${status}")
endif()
string(REGEX MATCH "^[^\n]*" first_line "${help}")
string(REGEX REPLACE "^[^-]* - " "" name "${first_line}")

get_filename_component(directory ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${directory})
string(REGEX REPLACE "\\.gz$" "" page ${OUTPUT})
# An include file, not --name: help2man copies it byte for byte, where it would encode the
# UTF-8 of an argument a second time.
set(include ${HOME}/name.h2m)
file(WRITE ${include} "[NAME]\nzelto \\- ${name}\n")
# help2man passes the locale on to the program itself (as LC_ALL).
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${environment}
            ${HELP2MAN} --no-info --locale=${LOCALE} --include=${include} --output=${page} ${PROGRAM}
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "help2man failed for ${LOCALE}: ${status}")
endif()
# -n: no name or time stamp in the archive, so that the page is the same on every build.
execute_process(COMMAND gzip -n -9 -f ${page} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed for ${page}")
endif()
