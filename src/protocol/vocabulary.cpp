#include "protocol/vocabulary.h"

#include <chrono>

#include "protocol/platform_texts.h"

namespace zelk {

namespace {

constexpr OpFlags kPlain = {};
constexpr OpFlags kStreamed = {.unjournaled = true};  // the pieces of one transfer
constexpr OpFlags kDesktop = {.desktop = true};       // desktop work the screen lock allows
constexpr OpFlags kScreen = {.desktop = true, .refusedWhenLocked = true};
constexpr OpFlags kLasting = {.lasting = true};

using K = OpArg;

constexpr OpArg kLsArgs[] = {
    {.name = "path",
     .kind = K::kText,
     .note = "папка; ~ — домашняя, $VAR и %VAR% раскрываются; пусто — корни и домашняя папка"},
};
// A count of bytes from 1 to `most`; the default outside that.
constexpr OpArg byteCount(std::string_view name, std::string_view note, int64_t def, int64_t most) {
  return {.name = name,
          .kind = K::kInteger,
          .note = note,
          .def = static_cast<double>(def),
          .lo = 1,
          .hi = static_cast<double>(most)};
}
// The file an operation works on; without it the operation fails.
constexpr OpArg pathArg(std::string_view note) {
  return {.name = "path", .kind = K::kText, .note = note, .required = true};
}
constexpr OpArg kFileArg = pathArg("файл");
constexpr OpArg kReadArgs[] = {
    kFileArg,
    byteCount("max_bytes", "сколько байт прочитать с начала", kReadDefault, kReadCeiling),
};
constexpr OpArg kWriteArgs[] = {
    pathArg("файл; недостающие папки создаются"),
    {.name = "content", .kind = K::kText, .note = "текст, записывается как есть"},
    {.name = "append", .kind = K::kFlag, .note = "дописать в конец вместо замены"},
};
constexpr OpArg kReadChunkArgs[] = {
    kFileArg,
    {.name = "offset", .kind = K::kInteger, .note = "с какого байта", .def = 0, .lo = 0},
    byteCount("size", "сколько байт", kChunkDefault, kChunkCeiling),
};
constexpr OpArg kWriteChunkArgs[] = {
    pathArg("файл; куски собираются рядом в <файл>.twpart"),
    {.name = "offset",
     .kind = K::kInteger,
     .note = "куда лёг кусок; 0 начинает файл заново",
     .def = 0,
     .lo = 0},
    {.name = "data", .kind = K::kText, .note = "кусок в base64"},
    {.name = "last", .kind = K::kFlag, .note = "последний кусок: файл получает своё имя"},
};
constexpr OpArg kRunArgs[] = {
    {.name = "command", .kind = K::kText, .note = "командная строка", .required = true},
    {.name = "timeout",
     .kind = K::kNumber,
     .note = "предел в секундах; 0 и меньше — по умолчанию, больше предела — предел",
     .def = std::chrono::duration<double>(kRunDefaultTimeout).count(),
     .hi = std::chrono::duration<double>(kRunMaxTimeout).count()},
    {.name = "cwd", .kind = K::kText, .note = "рабочая папка (по умолчанию домашняя)"},
    {.name = "shell", .kind = K::kText, .note = "zsh (по умолчанию), bash или sh"},
};
constexpr OpArg kScreenshotArgs[] = {
    {.name = "screen",
     .kind = K::kInteger,
     .note = "номер экрана из info; -1 или несуществующий — первый",
     .def = -1},
    {.name = "max",
     .kind = K::kInteger,
     .note = "предел длинной стороны в пикселях; 0 и меньше — по умолчанию",
     .def = kShotMax},
};
constexpr OpArg kPointArgs[] = {
    {.name = "x", .kind = K::kNumber, .note = "точка в координатах экранов", .def = 0},
    {.name = "y", .kind = K::kNumber, .note = "точка в координатах экранов", .def = 0},
};
constexpr OpArg kClickArgs[] = {
    kPointArgs[0],
    kPointArgs[1],
    {.name = "button", .kind = K::kText, .note = "right, middle или левая (по умолчанию)"},
    {.name = "double", .kind = K::kFlag, .note = "двойной щелчок"},
};
constexpr OpArg kDragArgs[] = {
    {.name = "x1", .kind = K::kNumber, .note = "откуда", .def = 0},
    {.name = "y1", .kind = K::kNumber, .note = "откуда", .def = 0},
    {.name = "x2", .kind = K::kNumber, .note = "куда", .def = 0},
    {.name = "y2", .kind = K::kNumber, .note = "куда", .def = 0},
};
constexpr OpArg kScrollArgs[] = {
    kPointArgs[0],
    kPointArgs[1],
    {.name = "dx", .kind = K::kNumber, .note = "шагов вправо, по 3 строки", .def = 0},
    {.name = "dy", .kind = K::kNumber, .note = "шагов вниз, по 3 строки", .def = 0},
};
constexpr OpArg kKeyArgs[] = {
    {.name = "keys",
     .kind = K::kText,
     .note = "клавиши через +, например cmd+shift+t",
     .required = true},
};
constexpr OpArg kTypeArgs[] = {
    {.name = "text", .kind = K::kText, .note = kPlatformTexts.typeNote},
};
constexpr OpArg kFocusArgs[] = {
    {.name = "hwnd", .kind = K::kInteger, .note = "номер окна из windows", .def = 0},
    {.name = "title", .kind = K::kText, .note = "без hwnd: часть заголовка или имя приложения"},
};
constexpr OpArg kClipboardArgs[] = {
    {.name = "text", .kind = K::kText, .note = "задаёт текст буфера; без него буфер читается"},
};
constexpr OpArg kOpenArgs[] = {
    {.name = "target",
     .kind = K::kText,
     .note = "ссылка, файл, папка или имя приложения",
     .required = true},
    {.name = "args", .kind = K::kText, .note = "аргументы приложению через пробел"},
};

constexpr OpDef kOps[] = {
    {"info",
     {.unjournaled = true, .ungated = true, .quick = true},
     "Описание ПК: имя, система, машина, пользователь, экраны",
     {}},
    {"ls", kPlain, "Список папки, папки первыми; длинный обрезается, more — сколько осталось",
     kLsArgs},
    {"read", kPlain, "Текст файла в любой кодировке; двоичный файл — через read_chunk", kReadArgs},
    {"write", kPlain, "Записать текст в файл, заменив его или дописав", kWriteArgs},
    {"read_chunk", kStreamed, "Кусок файла в base64, для двоичных и больших файлов",
     kReadChunkArgs},
    {"write_chunk", kStreamed, "Кусок файла из base64; файл появляется с последним куском",
     kWriteChunkArgs},
    {"run", kLasting, "Выполнить командную строку в оболочке входа: код выхода и вывод", kRunArgs},
    {"screenshot", kScreen, "Снимок экрана в JPEG и его прямоугольник в координатах экранов",
     kScreenshotArgs},
    {"move", kScreen, "Передвинуть указатель мыши", kPointArgs},
    {"click", kScreen, "Щелчок мышью в точке", kClickArgs},
    {"drag", kScreen, "Перетащить левой кнопкой из одной точки в другую", kDragArgs},
    {"scroll", kScreen, "Прокрутить колесом мыши в точке", kScrollArgs},
    {"key", kScreen, "Нажать сочетание клавиш", kKeyArgs},
    {"type", kScreen, "Напечатать текст там, где фокус клавиатуры", kTypeArgs},
    {"windows", kDesktop, "Окна приложений: номера, заголовки, место на экране", {}},
    {"focus", kScreen, "Вывести окно вперёд", kFocusArgs},
    {"clipboard", kDesktop, "Прочитать или задать текст буфера обмена", kClipboardArgs},
    {"open", kDesktop, "Открыть ссылку, файл, папку или приложение", kOpenArgs},
};

}  // namespace

std::span<const OpDef> vocabulary() { return kOps; }

const OpDef* findOpDef(std::string_view name) {
  for (const OpDef& d : kOps) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

std::string unknownOpText(std::string_view name) {
  return "неизвестная операция " + std::string(name);
}

}  // namespace zelk
