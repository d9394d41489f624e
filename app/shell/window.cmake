# Main window with its tray, status and waiting messages (added to
# CorvaneShell).
set(_window ${CMAKE_CURRENT_LIST_DIR})
target_sources(CorvaneShell PRIVATE
    ${_window}/MainMessagelistener.cpp ${_window}/MainMessagelistener.h
    ${_window}/MainWindow.cpp ${_window}/MainWindow.h
    ${_window}/MessageManager.cpp ${_window}/MessageManager.h
    ${_window}/WaitingMessageBox.cpp ${_window}/WaitingMessageBox.h
)
target_link_libraries(CorvaneShell PUBLIC CorvaneBrowser CorvaneTree CorvanePalettes Strandel Base Qt6::Widgets)
