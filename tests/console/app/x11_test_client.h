#pragma once

#include <QString>

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

// Asks a window on an X display to close, as a window manager's close button does
// (WM_DELETE_WINDOW). True once the X server has taken the message.
inline bool CloseWindow(const QString& Display, unsigned long Window) {
    xcb_connection_t* Connection = xcb_connect(Display.toLocal8Bit().constData(), nullptr);
    if (Connection == nullptr || xcb_connection_has_error(Connection) != 0) {
        if (Connection != nullptr) {
            xcb_disconnect(Connection);
        }
        return false;
    }
    auto Atom = [Connection](const char* Name) {
        xcb_intern_atom_reply_t* Reply = xcb_intern_atom_reply(
            Connection,
            xcb_intern_atom(Connection, 0, static_cast<uint16_t>(std::strlen(Name)), Name),
            nullptr);
        const xcb_atom_t Result = Reply != nullptr ? Reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(Reply);
        return Result;
    };
    xcb_client_message_event_t Message{};
    Message.response_type = XCB_CLIENT_MESSAGE;
    Message.format = 32;
    Message.window = static_cast<xcb_window_t>(Window);
    Message.type = Atom("WM_PROTOCOLS");
    Message.data.data32[0] = Atom("WM_DELETE_WINDOW");
    Message.data.data32[1] = XCB_CURRENT_TIME;
    // Sent as a checked request and its answer awaited: a client that disconnects right after
    // an unchecked send can lose the message with the connection.
    xcb_generic_error_t* Error = xcb_request_check(
        Connection,
        xcb_send_event_checked(Connection, 0, static_cast<xcb_window_t>(Window),
                               XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&Message)));
    const bool Sent = Error == nullptr && xcb_connection_has_error(Connection) == 0;
    std::free(Error);
    xcb_disconnect(Connection);
    return Sent;
}
