# The libraries that korvel links statically, from the archives Debian ships: their symbols are
# bound when korvel is linked, not by the dynamic loader at every start (which, with them shared,
# loaded some twenty libraries and bound thousands of symbols before `korvel --version` could
# print). Each is an imported target korvel::<name> that brings the archives it needs.
# Include it from any folder that links one of them: the targets are made once, for all folders.
include_guard(GLOBAL)
find_package(Threads REQUIRED)

# korvel_archive(<name> <file> [<libraries it needs>…])
function(korvel_archive name file)
    find_library(KORVEL_ARCHIVE_${name} NAMES ${file} REQUIRED)
    add_library(korvel::${name} STATIC IMPORTED GLOBAL)
    set_target_properties(korvel::${name} PROPERTIES
        IMPORTED_LOCATION ${KORVEL_ARCHIVE_${name}}
        INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()

korvel_archive(z libz.a)
korvel_archive(png libpng16.a korvel::z m)
korvel_archive(brotlicommon libbrotlicommon.a)
korvel_archive(brotlidec libbrotlidec.a korvel::brotlicommon)
korvel_archive(freetype libfreetype.a korvel::png korvel::z korvel::brotlidec m)
korvel_archive(jbig2dec libjbig2dec.a m)
korvel_archive(openjp2 libopenjp2.a m Threads::Threads)
korvel_archive(jpeg libjpeg.a)
korvel_archive(gumbo libgumbo.a)
korvel_archive(pcre2 libpcre2-8.a)
korvel_archive(vterm libvterm.a)
korvel_archive(icudata libicudata.a)
korvel_archive(icu libicuuc.a korvel::icudata Threads::Threads ${CMAKE_DL_LIBS} m)
korvel_archive(sqlite3 libsqlite3.a m korvel::z Threads::Threads ${CMAKE_DL_LIBS})
korvel_archive(yaml libyaml.a)

# mujs, MuPDF's JavaScript engine, defines four functions of the same names as QuickJS's: in a copy
# of its archive (one object) they are made local, which its own calls still reach and MuPDF does
# not call.
find_library(KORVEL_ARCHIVE_mujs_source NAMES libmujs.a REQUIRED)
find_program(KORVEL_OBJCOPY NAMES objcopy REQUIRED)
set(mujs_copy ${CMAKE_BINARY_DIR}/archives/libmujs.a)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/archives)
execute_process(
    COMMAND ${KORVEL_OBJCOPY} --localize-symbol=js_malloc --localize-symbol=js_realloc
            --localize-symbol=js_free --localize-symbol=js_strdup
            ${KORVEL_ARCHIVE_mujs_source} ${mujs_copy}
    RESULT_VARIABLE copied)
if(NOT copied EQUAL 0)
    message(FATAL_ERROR "cannot copy ${KORVEL_ARCHIVE_mujs_source}")
endif()
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${KORVEL_ARCHIVE_mujs_source})
add_library(korvel::mujs STATIC IMPORTED GLOBAL)
set_target_properties(korvel::mujs PROPERTIES IMPORTED_LOCATION ${mujs_copy}
                                              INTERFACE_LINK_LIBRARIES m)

# MuPDF and the libraries it was built against (its .pc file is stale). harfbuzz, which Debian
# ships only shared, stays so: the parts of MuPDF that korvel uses do not call it, and the linker
# leaves out a shared library that nothing calls.
add_library(korvel::mupdf INTERFACE IMPORTED GLOBAL)
set_target_properties(korvel::mupdf PROPERTIES INTERFACE_LINK_LIBRARIES
    "mupdf;mupdf-third;harfbuzz;korvel::freetype;korvel::jbig2dec;korvel::openjp2;korvel::jpeg;korvel::mujs;korvel::gumbo;korvel::z;m")
