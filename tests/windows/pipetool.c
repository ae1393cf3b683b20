/* Named pipes as the Wine tests need them, from outside Vantorel:
 *
 *   pipetool whoami           "SID SESSION": this account's security identifier
 *                             and this process's session
 *   pipetool temp             the temporary folder Windows gives this user
 *   pipetool server NAME      the process id of whoever serves \\.\pipe\NAME,
 *                             or "none ERROR"
 *   pipetool squat NAME...    takes each name first, open to every account, as
 *                             a program of another account could; prints
 *                             "listening", then "connected NAME" for each
 *                             client and "received NAME TEXT" for what it
 *                             sends, and answers "ok"; runs until ended
 */
#include <windows.h>
#include <sddl.h>
#include <stdio.h>
#include <wchar.h>

#define MAX_NAMES 8

static void pipe_path(wchar_t *path, size_t size, const wchar_t *name)
{
    _snwprintf(path, size, L"\\\\.\\pipe\\%ls", name);
    path[size - 1] = 0;
}

static int whoami(void)
{
    HANDLE token;
    BYTE buffer[256];
    DWORD size = 0, session = 0;
    wchar_t *sid = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)
        || !GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)
        || !ConvertSidToStringSidW(((TOKEN_USER *)buffer)->User.Sid, &sid)
        || !ProcessIdToSessionId(GetCurrentProcessId(), &session))
        return 1;
    printf("%ls %lu\n", sid, (unsigned long)session);
    LocalFree(sid);
    CloseHandle(token);
    return 0;
}

static int temp(void)
{
    wchar_t path[MAX_PATH + 1];
    if (!GetTempPathW(MAX_PATH + 1, path))
        return 1;
    printf("%ls\n", path);
    return 0;
}

static int server(const wchar_t *name)
{
    wchar_t path[512];
    ULONG pid = 0;
    pipe_path(path, 512, name);
    /* Identification level: whoever serves learns who asks, and no more. */
    HANDLE pipe = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                              SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, NULL);
    if (pipe == INVALID_HANDLE_VALUE) {
        printf("none %lu\n", (unsigned long)GetLastError());
        return 0;
    }
    if (!GetNamedPipeServerProcessId(pipe, &pid))
        printf("none %lu\n", (unsigned long)GetLastError());
    else
        printf("%lu\n", pid);
    CloseHandle(pipe);
    return 0;
}

static BOOL listen_on(HANDLE pipe, OVERLAPPED *overlapped)
{
    ResetEvent(overlapped->hEvent);
    if (ConnectNamedPipe(pipe, overlapped))
        return TRUE;
    switch (GetLastError()) {
    case ERROR_IO_PENDING:
        return TRUE;
    case ERROR_PIPE_CONNECTED:
        SetEvent(overlapped->hEvent);
        return TRUE;
    default:
        return FALSE;
    }
}

static int squat(int count, wchar_t **names)
{
    HANDLE pipes[MAX_NAMES], events[MAX_NAMES];
    OVERLAPPED overlapped[MAX_NAMES];
    SECURITY_DESCRIPTOR everyone;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &everyone, FALSE};
    if (count > MAX_NAMES)
        count = MAX_NAMES;
    /* No DACL: any account may connect, and add instances of its own. */
    InitializeSecurityDescriptor(&everyone, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&everyone, TRUE, NULL, FALSE);
    for (int i = 0; i < count; ++i) {
        wchar_t path[512];
        pipe_path(path, 512, names[i]);
        pipes[i] = CreateNamedPipeW(path, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                    0, 0, 3000, &attributes);
        if (pipes[i] == INVALID_HANDLE_VALUE) {
            printf("refused %ls %lu\n", names[i], (unsigned long)GetLastError());
            return 3;
        }
        ZeroMemory(&overlapped[i], sizeof overlapped[i]);
        events[i] = overlapped[i].hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
        if (!listen_on(pipes[i], &overlapped[i]))
            return 4;
    }
    printf("listening\n");
    fflush(stdout);
    for (;;) {
        DWORD which = WaitForMultipleObjects((DWORD)count, events, FALSE, INFINITE) - WAIT_OBJECT_0;
        char text[64];
        DWORD done = 0;
        OVERLAPPED io;
        if (which >= (DWORD)count)
            return 5;
        printf("connected %ls\n", names[which]);
        fflush(stdout);
        /* What the client says, if it says anything within three seconds. */
        ZeroMemory(&io, sizeof io);
        io.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
        if (ReadFile(pipes[which], text, sizeof text - 1, NULL, &io) || GetLastError() == ERROR_IO_PENDING) {
            if (WaitForSingleObject(io.hEvent, 3000) != WAIT_OBJECT_0)
                CancelIo(pipes[which]);
            if (GetOverlappedResult(pipes[which], &io, &done, TRUE) && done > 0) {
                text[done] = 0;
                printf("received %ls %s", names[which], text);
                fflush(stdout);
                ResetEvent(io.hEvent);
                WriteFile(pipes[which], "ok\n", 3, NULL, &io);
                GetOverlappedResult(pipes[which], &io, &done, TRUE);
                FlushFileBuffers(pipes[which]);
            }
        }
        CloseHandle(io.hEvent);
        DisconnectNamedPipe(pipes[which]);
        if (!listen_on(pipes[which], &overlapped[which]))
            return 6;
    }
}

int wmain(int argc, wchar_t **argv)
{
    if (argc >= 2 && wcscmp(argv[1], L"whoami") == 0)
        return whoami();
    if (argc >= 2 && wcscmp(argv[1], L"temp") == 0)
        return temp();
    if (argc >= 3 && wcscmp(argv[1], L"server") == 0)
        return server(argv[2]);
    if (argc >= 3 && wcscmp(argv[1], L"squat") == 0)
        return squat(argc - 2, argv + 2);
    fprintf(stderr, "usage: pipetool whoami | temp | server NAME | squat NAME...\n");
    return 2;
}
