# The platform's layers: one shared library per folder of platform/, each linking only the
# layers below it (docs/architecture.md draws them).
#
# A target sees the headers of the layers it links and nothing else: its include path is a
# folder of links to just those folders, so including a header of a layer it does not link
# fails to compile; --no-undefined makes a call into one fail to link.

# suite_sees(<target> <layer>...): gives target the headers of these layers and of theirs.
function(suite_sees target)
    set(folders)
    foreach(layer ${ARGN})
        get_target_property(below ${layer} SUITE_LAYER_FOLDERS)
        list(APPEND folders ${below})
    endforeach()
    list(REMOVE_DUPLICATES folders)
    set(root ${CMAKE_BINARY_DIR}/layers/${target})
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root}/platform)
    foreach(folder ${folders})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/platform/${folder} ${root}/platform/${folder} SYMBOLIC)
    endforeach()
    target_include_directories(${target} PRIVATE ${root})
endfunction()

# suite_layer(<target> FOLDER <folder of platform/> [DEPENDS <layers>...] [LIBS <libraries>...]
#             [PRIVATE_LIBS <libraries>...])
# The folder's sources make the library; DEPENDS and LIBS are public, PRIVATE_LIBS are not.
function(suite_layer name)
    cmake_parse_arguments(L "" "FOLDER" "DEPENDS;LIBS;PRIVATE_LIBS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        ${PROJECT_SOURCE_DIR}/platform/${L_FOLDER}/*.cpp ${PROJECT_SOURCE_DIR}/platform/${L_FOLDER}/*.h
        ${PROJECT_SOURCE_DIR}/platform/${L_FOLDER}/*.ui ${PROJECT_SOURCE_DIR}/platform/${L_FOLDER}/*.qrc)
    add_library(${name} SHARED ${sources})
    string(TOUPPER ${L_FOLDER} upper)
    target_compile_definitions(${name} PRIVATE SUITE_${upper}_LIBRARY)
    set_target_properties(${name} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON
        AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/platform/${L_FOLDER})
    target_link_libraries(${name} PUBLIC ${L_DEPENDS} ${L_LIBS} PRIVATE ${L_PRIVATE_LIBS})
    # Sanitizer runtimes leave their symbols to the program, so the check waits for them.
    if(NOT QPA_SANITIZE)
        target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()

    set(folders ${L_FOLDER})
    foreach(layer ${L_DEPENDS})
        get_target_property(below ${layer} SUITE_LAYER_FOLDERS)
        list(APPEND folders ${below})
    endforeach()
    list(REMOVE_DUPLICATES folders)
    set_target_properties(${name} PROPERTIES SUITE_LAYER_FOLDERS "${folders}")
    suite_sees(${name} ${name})
endfunction()
