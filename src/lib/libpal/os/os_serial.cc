// Serial-port descriptors.
#include "libpal/os/os_serial.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "liblog/log2.h"
#include "libpal/string/str_path.h"

struct baud_entry {
    int32_t baud;
    speed_t speed;
};
static constexpr baud_entry k_bauds[] = {
    {38400, B38400}, {19200, B19200}, {9600, B9600}, {4800, B4800}, {2400, B2400}, {1200, B1200}, {300, B300},
};

// Matches exactly: 57600 is refused, not rounded to 38400, and *speed is then left unset.
static bool speed_of(int32_t baud, speed_t *speed)
{
    for (const auto &b : k_bauds)
        if (b.baud == baud) {
            *speed = b.speed;
            return true;
        }
    LOGE("pal", "BaudRate=%d invaild\n", baud);
    return false;
}

// Raw bytes, 8 data bits, no parity, one stop bit, receiver on, modem lines ignored.
static int32_t apply_line(int fd, speed_t speed)
{
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "tcgetattr error: ");
        return -1;
    }
    cfmakeraw(&tio);
    // cfmakeraw already selects 8 data bits without parity but leaves CSTOPB alone, so a port
    // previously set to two stop bits would keep them without this line.
    tio.c_cflag &= ~(tcflag_t)(CSTOPB | PARENB | CSIZE);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "tcsetattr error: ");
        return -1;
    }
    return 0;
}

int os_serial_open(const char *device, int32_t baud)
{
    char path[PATH_BUF_SIZE];
    speed_t speed;
    // Evaluated left to right: a null device never reaches the path copy, and a bad path or speed
    // fails before there is a descriptor to close.
    if (!LOG2_ASSERT("pal", device != nullptr) || path_normalize_copy(device, path, sizeof path) != 0 ||
        !speed_of(baud, &speed))
        return -1;
    // Opened without waiting for the modem lines, then switched to blocking.
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "open %s error: ", path);
        return -1;
    }
    // The flags are read first so that only O_NONBLOCK is cleared and the other status flags are
    // written back unchanged.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        LOG2_AT(LOG2_ERR | LOG_ERRNO, "pal", "fcntl %s error: ", path);
        // Closed after the log call, because close may overwrite the errno being logged.
        close(fd);
        return -1;
    }
    if (apply_line(fd, speed) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int32_t os_serial_close(int fd) { return close(fd); }
