# Lays out one bundle folder and packs it; run by zelvar_bundle() as
#   cmake -DPROGRAM=<launcher> -DGUI=<program> -DGUIDIR=... -DMETAINFO=... -DDATA=<app folder> -DBINDIR=... -DDATADIR=...
#         -DSTRIP=... -DDIRECTORY=... -DPACKAGE=... -P make_bundle.cmake
# The layout is the one `cmake --install` gives under a prefix (see app/CMakeLists.txt).
set(root ${DIRECTORY}/Zelvar)
file(REMOVE_RECURSE ${root})
file(MAKE_DIRECTORY ${root}/${BINDIR})
file(COPY_FILE ${PROGRAM} ${root}/${BINDIR}/zelvar)
file(MAKE_DIRECTORY ${root}/${GUIDIR})
file(COPY_FILE ${GUI} ${root}/${GUIDIR}/zelvar-app)
if(STRIP)
  execute_process(COMMAND ${STRIP} ${root}/${BINDIR}/zelvar ${root}/${GUIDIR}/zelvar-app
    COMMAND_ERROR_IS_FATAL ANY)
endif()

function(place source destination)
  get_filename_component(folder ${root}/${destination} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(COPY_FILE ${source} ${root}/${destination})
endfunction()
place(${DATA}/zelvar.desktop ${DATADIR}/applications/zelvar.desktop)
place(${METAINFO} ${DATADIR}/metainfo/app.zelvar.desktop.metainfo.xml)
place(${DATA}/icons/32x32.png ${DATADIR}/icons/hicolor/32x32/apps/zelvar.png)
place(${DATA}/icons/128x128.png ${DATADIR}/icons/hicolor/128x128/apps/zelvar.png)
place(${DATA}/icons/128x128@2x.png ${DATADIR}/icons/hicolor/256x256/apps/zelvar.png)

execute_process(COMMAND tar -czf ${PACKAGE} -C ${DIRECTORY} Zelvar COMMAND_ERROR_IS_FATAL ANY)
