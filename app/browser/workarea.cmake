# Work area, page loading, file list, file cards and their cells (added to
# CorvaneBrowser).
set(_workarea ${CMAKE_CURRENT_LIST_DIR})
target_sources(CorvaneBrowser PRIVATE
    ${_workarea}/CellEntries.h
    ${_workarea}/DropPayload.cpp ${_workarea}/DropPayload.h
    ${_workarea}/FileGroupCellWidget.cpp ${_workarea}/FileGroupCellWidget.h
    ${_workarea}/FileGroupRelationItem.cpp ${_workarea}/FileGroupRelationItem.h
    ${_workarea}/FileShell.cpp ${_workarea}/FileShell.h
    ${_workarea}/FileTableView.cpp ${_workarea}/FileTableView.h
    ${_workarea}/FileTableViewItem.cpp ${_workarea}/FileTableViewItem.h
    ${_workarea}/FileTagCellWidget.cpp ${_workarea}/FileTagCellWidget.h
    ${_workarea}/FileVolumes.cpp ${_workarea}/FileVolumes.h
    ${_workarea}/FullContentWidget.cpp ${_workarea}/FullContentWidget.h
    ${_workarea}/PageLineEdits.cpp ${_workarea}/PageLineEdits.h
    ${_workarea}/PoolContinuation.h
    ${_workarea}/WorkAreaWnd.cpp ${_workarea}/WorkAreaWnd.h
)
find_package(Qt6 REQUIRED COMPONENTS Concurrent DBus)
# The static libraries of the program refer to each other; CMake repeats them
# on the link line.
target_link_libraries(CorvaneBrowser PUBLIC
    CorvanePalettes CorvaneTree CorvaneShell CorvaneIngest CorvaneWidgets
    Ledgerwick Strandel Base Qt6::Widgets Qt6::Concurrent Qt6::DBus Boost::headers)
