# Refuses a runtime file that includes a header of a service above its own.
# The services are layered in the order of BRINDLE_RUNTIME_SERVICES (passed
# as SERVICES, lowest first, separated by commas): a service builds on the ones before it only.
# Inside the rasterization service the rooms are layered the same way,
# images < brushes < text < the walk (the folder itself), and every room may
# use what the walk's folder holds for all of them (SHARED: the render
# context, cairo's owners, the memory budget). Run by the build with
#   cmake -DSOURCE_DIR=<top> -DSTAMP=<file> -DSERVICES=com,tracing,... -P CheckRuntimeIncludes.cmake
# and fails it, naming each offending line.

string(REPLACE "," ";" SERVICES "${SERVICES}")
set(rooms raster/images raster/brushes raster/text raster)
set(shared raster/RenderContext.h raster/CairoOwners.h raster/MemoryBudget.h)

# The layer of a runtime-relative path ("raster/text/FontCache.h"): its
# service's place in SERVICES, and for the rasterization service its room's
# place in `rooms`. Empty when the path names no service.
function(layer_of path out_service out_room)
    string(REGEX MATCH "^[^/]+" service "${path}")
    list(FIND SERVICES "${service}" service_index)
    set(room_index -1)
    if(service STREQUAL "raster")
        set(room_index 3)
        foreach(index RANGE 2)
            list(GET rooms ${index} room)
            if(path MATCHES "^${room}/")
                set(room_index ${index})
            endif()
        endforeach()
    endif()
    set(${out_service} ${service_index} PARENT_SCOPE)
    set(${out_room} ${room_index} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE runtime_files RELATIVE "${SOURCE_DIR}/runtime" "${SOURCE_DIR}/runtime/*.h" "${SOURCE_DIR}/runtime/*.cpp")
set(offences "")
foreach(file IN LISTS runtime_files)
    layer_of("${file}" file_service file_room)
    if(file_service LESS 0)
        continue()
    endif()
    file(STRINGS "${SOURCE_DIR}/runtime/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" included "${line}")
        string(REGEX REPLACE "^runtime/" "" included "${included}")
        if(NOT EXISTS "${SOURCE_DIR}/runtime/${included}")
            continue()
        endif()
        layer_of("${included}" included_service included_room)
        if(included_service LESS 0)
            continue()
        endif()
        set(refused FALSE)
        if(included_service GREATER file_service)
            set(refused TRUE)
        elseif(included_service EQUAL file_service AND included_room GREATER file_room)
            list(FIND shared "${included}" shared_index)
            if(shared_index LESS 0)
                set(refused TRUE)
            endif()
        endif()
        if(refused)
            string(APPEND offences "  runtime/${file}: ${line}\n")
        endif()
    endforeach()
endforeach()
if(offences)
    message(FATAL_ERROR "runtime files include services above their own (order: ${SERVICES}; "
                        "raster rooms: images, brushes, text, the walk):\n${offences}")
endif()
file(WRITE "${STAMP}" "")
