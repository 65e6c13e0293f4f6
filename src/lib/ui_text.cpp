#include "lib/ui_text.h"

#include <cstdlib>
#include <span>

#include "shell/utf8.h"

namespace corvenda {

// French puts a no-break space (written \u00A0 below, since it is invisible) before ':' and '?'.
// std::to_array deduces each table's length from its rows, so a missing or extra row fails to
// compile instead of leaving an empty row behind.

const std::array<UiText, 51> MENU_TEXTS = std::to_array<UiText>({
    {"about", "О программе {name}", "About {name}", "À propos de {name}", "Über {name}"},
    {"about.comments", "Корпоративный мессенджер.", "Corporate messenger.",
     "Messagerie d’entreprise.", "Unternehmens-Messenger."},
    {"services", "Службы", "Services", "Services", "Dienste"},
    {"hide", "Скрыть {name}", "Hide {name}", "Masquer {name}", "{name} ausblenden"},
    {"hideOthers", "Скрыть остальные", "Hide Others", "Masquer les autres", "Andere ausblenden"},
    {"showAll", "Показать все", "Show All", "Tout afficher", "Alle einblenden"},
    {"quit", "Завершить {name}", "Quit {name}", "Quitter {name}", "{name} beenden"},
    {"file", "Файл", "File", "Fichier", "Datei"},
    {"edit", "Правка", "Edit", "Édition", "Bearbeiten"},
    {"undo", "Отменить", "Undo", "Annuler", "Widerrufen"},
    {"redo", "Повторить", "Redo", "Rétablir", "Wiederholen"},
    {"cut", "Вырезать", "Cut", "Couper", "Ausschneiden"},
    {"copy", "Копировать", "Copy", "Copier", "Kopieren"},
    {"paste", "Вставить", "Paste", "Coller", "Einsetzen"},
    {"selectAll", "Выбрать все", "Select All", "Tout sélectionner", "Alles auswählen"},
    {"pastePlain", "Вставить как обычный текст", "Paste as Plain Text", "Coller en texte brut",
     "Als reinen Text einsetzen"},
    {"spelling", "Правописание и грамматика", "Spelling and Grammar", "Orthographe et grammaire",
     "Rechtschreibung und Grammatik"},
    {"spelling.show", "Показать правописание и грамматику", "Show Spelling and Grammar",
     "Afficher l’orthographe et la grammaire", "Rechtschreibung und Grammatik einblenden"},
    {"spelling.check", "Проверить документ", "Check Document Now", "Vérifier le document",
     "Dokument jetzt prüfen"},
    {"spelling.typing", "Проверять правописание при вводе", "Check Spelling While Typing",
     "Vérifier l’orthographe lors de la saisie", "Rechtschreibung während der Eingabe prüfen"},
    {"spelling.grammar", "Проверять грамматику вместе с правописанием",
     "Check Grammar With Spelling", "Vérifier la grammaire avec l’orthographe",
     "Grammatik mit Rechtschreibung prüfen"},
    {"spelling.correct", "Исправлять ошибки автоматически", "Correct Spelling Automatically",
     "Corriger l’orthographe automatiquement", "Rechtschreibung automatisch korrigieren"},
    {"substitutions", "Автозамена", "Substitutions", "Substitutions", "Ersetzungen"},
    {"substitutions.show", "Показать автозамену", "Show Substitutions",
     "Afficher les substitutions", "Ersetzungen einblenden"},
    {"substitutions.smartCopy", "Умное копирование и вставка", "Smart Copy/Paste",
     "Copier-coller intelligent", "Intelligentes Kopieren/Einsetzen"},
    {"substitutions.quotes", "Типографские кавычки", "Smart Quotes", "Guillemets intelligents",
     "Intelligente Anführungszeichen"},
    {"substitutions.dashes", "Типографские тире", "Smart Dashes", "Tirets intelligents",
     "Intelligente Gedankenstriche"},
    {"substitutions.text", "Замена текста", "Text Replacement", "Remplacement de texte",
     "Textersetzung"},
    {"view", "Вид", "View", "Affichage", "Darstellung"},
    {"reload", "Перезагрузить", "Reload", "Actualiser", "Neu laden"},
    {"home", "Главная", "Home", "Accueil", "Startseite"},
    {"back", "Назад", "Back", "Précédent", "Zurück"},
    {"forward", "Вперёд", "Forward", "Suivant", "Vorwärts"},
    {"zoom.actual", "Фактический размер", "Actual Size", "Taille réelle", "Originalgröße"},
    {"zoom.in", "Увеличить", "Zoom In", "Zoom avant", "Vergrößern"},
    {"zoom.out", "Уменьшить", "Zoom Out", "Zoom arrière", "Verkleinern"},
    {"fullscreen", "Полноэкранный режим", "Toggle Full Screen", "Plein écran", "Vollbild ein/aus"},
    {"window", "Окно", "Window", "Fenêtre", "Fenster"},
    {"minimize", "Свернуть", "Minimize", "Réduire", "Minimieren"},
    {"zoom", "Изменить масштаб", "Zoom", "Zoom", "Zoomen"},
    {"closeTab", "Закрыть вкладку", "Close Tab", "Fermer l’onglet", "Tab schließen"},
    {"closeWindow", "Закрыть окно", "Close Window", "Fermer la fenêtre", "Fenster schließen"},
    {"bringAllToFront", "Все окна — на передний план", "Bring All to Front",
     "Tout ramener au premier plan", "Alle nach vorne bringen"},
    {"claude.tools", "Инструменты Claude…", "Claude Tools…", "Outils de Claude…",
     "Claude-Werkzeuge …"},
    {"augurin.files", "Доступ Augurin к файлам…", "Augurin File Access…",
     "Accès d’Augurin aux fichiers…", "Augurin-Dateizugriff …"},
    {"augurin.folder", "Выбрать папку для Augurin…", "Choose Augurin’s Folder…",
     "Choisir le dossier d’Augurin…", "Ordner für Augurin wählen …"},
    {"augurin.browser", "Доступ Augurin к браузеру…", "Augurin Browser Access…",
     "Accès d’Augurin au navigateur…", "Augurin-Browserzugriff …"},
    {"help", "Справка", "Help", "Aide", "Hilfe"},
    {"logs", "Показать журналы", "Show Logs", "Afficher les journaux", "Protokolle anzeigen"},
    {"exit", "Выход", "Exit", "Quitter", "Beenden"},
    {"tray.open", "Открыть {name}", "Open {name}", "Ouvrir {name}", "{name} öffnen"},
});

const std::array<UiText, 35> DIALOG_TEXTS = std::to_array<UiText>({
    {"call.accept", "Принять", "Accept", "Accepter", "Annehmen"},
    {"call.decline", "Отклонить", "Decline", "Refuser", "Ablehnen"},
    {"call.window", "Звонок — {name}", "Call — {name}", "Appel — {name}", "Anruf — {name}"},
    {"leave.title", "Покинуть страницу?", "Leave this page?", "Vous allez quitter cette page",
     "Seite verlassen?"},
    {"leave.text", "Внесённые изменения могут не сохраниться.",
     "Changes you made may not be saved.",
     "Les modifications apportées risquent de ne pas être enregistrées.",
     "Ihre Änderungen werden möglicherweise nicht gespeichert."},
    {"leave.yes", "Покинуть", "Leave", "Quitter", "Verlassen"},
    {"leave.no", "Остаться", "Stay", "Rester", "Bleiben"},
    {"quit.title", "Вы в звонке. Выйти?", "You’re in a call. Quit?",
     "Vous êtes en appel. Quitter\u00A0?", "Sie sind in einem Anruf. Beenden?"},
    {"quit.text", "Звонок для вас закончится.", "You will leave the call.",
     "Vous quitterez l’appel.", "Sie verlassen den Anruf."},
    {"quit.yes", "Выйти", "Quit", "Quitter", "Beenden"},
    {"quit.no", "Отмена", "Cancel", "Annuler", "Abbrechen"},
    {"quit.claude.title", "Claude ещё работает. Выйти?", "Claude is still working. Quit?",
     "Claude n’a pas terminé sa tâche", "Claude arbeitet noch. Beenden?"},
    {"quit.claude.text", "Если выйти, Claude прервёт текущую задачу.",
     "Quitting stops the task Claude is working on.",
     "Si vous quittez, Claude interrompra la tâche en cours.",
     "Wenn Sie beenden, bricht Claude die laufende Aufgabe ab."},
    {"claude.tools.title", "Разрешить Claude использовать инструменты на этом компьютере?",
     "Allow Claude to use tools on this computer?",
     "Claude demande à utiliser des outils sur cet ordinateur",
     "Claude die Nutzung von Werkzeugen auf diesem Computer erlauben?"},
    {"claude.tools.text",
     "Claude сможет читать и изменять файлы в выбранных вами папках. Это можно отключить в "
     "любой момент в меню.",
     "Claude will be able to read and change files in the folders you choose. You can turn this "
     "off at any time in the menu.",
     "Claude pourra lire et modifier les fichiers des dossiers que vous choisissez. Vous pouvez "
     "désactiver cet accès à tout moment depuis le menu.",
     "Claude kann dann Dateien in den von Ihnen gewählten Ordnern lesen und ändern. Sie können "
     "das jederzeit im Menü abschalten."},
    {"claude.tools.yes", "Разрешить", "Allow", "Autoriser", "Erlauben"},
    {"claude.tools.no", "Не разрешать", "Don’t Allow", "Ne pas autoriser", "Nicht erlauben"},
    {"claude.folder.title", "Выберите папку для Claude", "Choose a folder for Claude",
     "Choisissez un dossier pour Claude", "Ordner für Claude wählen"},
    {"claude.bypass.title", "Разрешить Claude действовать без подтверждения?",
     "Let Claude act without asking?", "Claude agira sans demander de confirmation",
     "Claude ohne Rückfrage handeln lassen?"},
    {"claude.bypass.text",
     "Claude будет выполнять команды и изменять файлы, не спрашивая вас. Включайте это только "
     "для задач, которым доверяете.",
     "Claude will run commands and change files without asking you first. Only turn this on for "
     "work you trust.",
     "Claude exécutera des commandes et modifiera des fichiers sans vous demander votre accord. "
     "N’activez cette option que pour des tâches de confiance.",
     "Claude führt dann Befehle aus und ändert Dateien, ohne Sie vorher zu fragen. Schalten Sie "
     "das nur für vertrauenswürdige Aufgaben ein."},
    {"augurin.files.title", "Разрешить Augurin доступ к вашим файлам?",
     "Allow Augurin to access your files?", "Augurin demande l’accès à vos fichiers",
     "Augurin Zugriff auf Ihre Dateien erlauben?"},
    {"augurin.files.text", "Augurin сможет открывать и читать файлы в папке {path}.",
     "Augurin will be able to open and read files in {path}.",
     "Augurin pourra ouvrir et lire les fichiers du dossier {path}.",
     "Augurin kann dann Dateien in {path} öffnen und lesen."},
    {"augurin.folder.title", "Выберите папку для Augurin", "Choose a folder for Augurin",
     "Choisissez un dossier pour Augurin", "Ordner für Augurin wählen"},
    {"augurin.browser.title", "Разрешить Augurin пользоваться браузером?",
     "Allow Augurin to use the browser?", "Augurin demande à utiliser le navigateur",
     "Augurin die Nutzung des Browsers erlauben?"},
    {"augurin.browser.text",
     "Augurin будет открывать веб-страницы в отдельном окне и сможет читать их содержимое.",
     "Augurin will open web pages in a separate window and can read what they show.",
     "Augurin ouvrira des pages web dans une fenêtre distincte et pourra en lire le contenu.",
     "Augurin öffnet Webseiten in einem eigenen Fenster und kann deren Inhalt lesen."},
    {"augurin.browser.window", "Augurin — браузер", "Augurin — Browser", "Augurin — navigateur",
     "Augurin — Browser"},
    {"augurin.site.title", "Разрешить Augurin открыть {host}?", "Allow Augurin to open {host}?",
     "Augurin demande à ouvrir {host}", "Augurin erlauben, {host} zu öffnen?"},
    {"augurin.site.text",
     "Augurin хочет открыть сайт {host}. Разрешайте это только для сайтов, которым доверяете.",
     "Augurin wants to visit {host}. Allow this only for sites you trust.",
     "Augurin souhaite consulter {host}. N’autorisez cela que pour les sites de confiance.",
     "Augurin möchte {host} aufrufen. Erlauben Sie das nur für vertrauenswürdige Websites."},
    {"augurin.write.title", "Разрешить Augurin изменять файлы?", "Allow Augurin to change files?",
     "Augurin demande à modifier des fichiers", "Augurin erlauben, Dateien zu ändern?"},
    {"augurin.write.text", "Augurin хочет сохранить изменения в {path}.",
     "Augurin wants to save changes to {path}.",
     "Augurin souhaite enregistrer des modifications dans {path}.",
     "Augurin möchte Änderungen in {path} speichern."},
    {"download.saved", "Скачано: {file}", "Downloaded: {file}", "Téléchargé\u00A0: {file}",
     "Geladen: {file}"},
    {"download.done", "Загрузка завершена", "Download complete", "Téléchargement terminé",
     "Download abgeschlossen"},
    {"download.reveal", "Показать в папке", "Show in Folder", "Afficher dans le dossier",
     "Im Ordner anzeigen"},
    {"unread.one", "{name} — {count} непрочитанное", "{name} — {count} unread",
     "{name} — {count} non lu", "{name} — {count} ungelesen"},
    {"unread.many", "{name} — {count} непрочитанных", "{name} — {count} unread",
     "{name} — {count} non lus", "{name} — {count} ungelesen"},
});

const std::array<UiText, 32> UPDATE_TEXTS = std::to_array<UiText>({
    {"updates", "Проверить обновления…", "Check for Updates…", "Rechercher des mises à jour…",
     "Nach Updates suchen …"},
    {"updates.title", "Обновления Corvenda", "Corvenda Updates", "Mises à jour de Corvenda",
     "Corvenda-Updates"},
    {"updates.none", "У вас последняя версия Corvenda ({current}).",
     "You have the latest version of Corvenda ({current}).",
     "Vous avez la dernière version de Corvenda ({current}).",
     "Sie haben die neueste Version von Corvenda ({current})."},
    {"updates.upToDate", "Обновлений нет", "You’re up to date", "Vous êtes à jour",
     "Alles ist auf dem neuesten Stand"},
    {"updates.newest", "{name} {current} — последняя доступная версия.",
     "{name} {current} is the newest version available.",
     "{name} {current} est la version la plus récente.",
     "{name} {current} ist die neueste verfügbare Version."},
    {"updates.failed", "Не удалось проверить обновления. Проверьте подключение к интернету.",
     "Couldn’t check for updates. Check your internet connection.",
     "Impossible de rechercher des mises à jour. Vérifiez votre connexion à Internet.",
     "Updates konnten nicht gesucht werden. Überprüfen Sie Ihre Internetverbindung."},
    {"updates.failed.title", "Не удалось обновить", "Update failed", "Échec de la mise à jour",
     "Update fehlgeschlagen"},
    {"updates.failed.text", "При обновлении {name} что-то пошло не так. Попробуйте позже.",
     "Something went wrong while updating {name}. Please try again later.",
     "Un problème est survenu lors de la mise à jour de {name}. Réessayez plus tard.",
     "Beim Aktualisieren von {name} ist ein Fehler aufgetreten. Bitte versuchen Sie es später "
     "erneut."},
    {"updates.checking", "Обновления уже проверяются…", "Already checking for updates…",
     "Recherche de mises à jour déjà en cours…", "Es wird bereits nach Updates gesucht …"},
    {"updates.available", "Доступна новая версия {name}", "A new version of {name} is available",
     "Une nouvelle version de {name} est disponible", "Eine neue Version von {name} ist verfügbar"},
    {"updates.whatsNew", "Что нового", "What’s New", "Nouveautés", "Neuigkeiten"},
    {"updates.notesUnavailable", "Описание изменений недоступно.",
     "Release notes are not available.", "Les notes de version ne sont pas disponibles.",
     "Versionshinweise sind nicht verfügbar."},
    {"updates.downloading", "Загружается обновление…", "Downloading Update…",
     "Téléchargement de la mise à jour…", "Update wird geladen …"},
    {"updates.button", "Обновить {name}", "Update {name}", "Mettre à jour {name}",
     "{name} aktualisieren"},
    {"updates.buttonShort", "Обновить", "Update", "Mettre à jour", "Aktualisieren"},
    {"updates.readyNow", "Версия {version} загружена. Перезапустить Corvenda, чтобы установить её?",
     "Version {version} is downloaded. Relaunch Corvenda to install it?",
     "La version {version} est téléchargée. Redémarrer Corvenda pour l’installer\u00A0?",
     "Version {version} ist geladen. Corvenda neu starten, um sie zu installieren?"},
    {"updates.relaunchNow", "Перезапустить", "Relaunch", "Redémarrer", "Neu starten"},
    {"updates.relaunch", "Перезапустить для обновления", "Relaunch to Update",
     "Redémarrer pour mettre à jour", "Zum Aktualisieren neu starten"},
    {"updates.later", "Позже", "Later", "Plus tard", "Später"},
    {"updates.afterCall", "Перезапустить Corvenda можно после звонка.",
     "You can relaunch Corvenda after the call.", "Vous pourrez redémarrer Corvenda après l’appel.",
     "Sie können Corvenda nach dem Anruf neu starten."},
    {"updates.installPassword", "Введите пароль, чтобы установить обновление.",
     "Enter your password to install the update.",
     "Saisissez votre mot de passe pour installer la mise à jour.",
     "Geben Sie Ihr Passwort ein, um das Update zu installieren."},
    {"updates.installNow", "Установить сейчас", "Install Now", "Installer maintenant",
     "Jetzt installieren"},
    {"updates.installFailed", "Не удалось установить обновление.", "Couldn’t install the update.",
     "Impossible d’installer la mise à jour.", "Das Update konnte nicht installiert werden."},
    {"updates.move", "Переместите {name} в {path}, чтобы получать обновления.",
     "Move {name} to {path} to receive updates.",
     "Déplacez {name} dans {path} pour recevoir les mises à jour.",
     "Verschieben Sie {name} nach {path}, um Updates zu erhalten."},
    {"updates.offer.ready", "Версия {version} готова к установке.",
     "Version {version} is ready to install.", "La version {version} est prête à être installée.",
     "Version {version} ist bereit zur Installation."},
    {"updates.offer.password", "Версия {version} готова. Для установки потребуется пароль.",
     "Version {version} is ready. Installing it will ask for your password.",
     "La version {version} est prête. Son installation demandera votre mot de passe.",
     "Version {version} ist bereit. Für die Installation wird Ihr Passwort benötigt."},
    {"updates.offer.installed",
     "Версия {version} установлена. Перезапустите {name}, чтобы начать ею пользоваться.",
     "Version {version} is installed. Relaunch {name} to start using it.",
     "La version {version} est installée. Redémarrez {name} pour l’utiliser.",
     "Version {version} ist installiert. Starten Sie {name} neu, um sie zu verwenden."},
    {"updates.aptUpgrade",
     "Доступна версия {version}. Она придёт вместе с обновлениями системы. Чтобы обновить "
     "Corvenda сейчас, выполните в Терминале:\n\n{command}",
     "Version {version} is available. It will come with your system’s updates. To update "
     "Corvenda now, run in Terminal:\n\n{command}",
     "La version {version} est disponible. Elle arrivera avec les mises à jour du système. Pour "
     "mettre à jour Corvenda maintenant, exécutez dans le Terminal\u00A0:\n\n{command}",
     "Version {version} ist verfügbar. Sie kommt mit den Aktualisierungen des Systems. Um "
     "Corvenda jetzt zu aktualisieren, führen Sie im Terminal aus:\n\n{command}"},
    {"updates.aptAdd",
     "Доступна версия {version}. Чтобы Corvenda обновлялся вместе с системой, подключите его "
     "репозиторий — выполните в Терминале:\n\n{command}",
     "Version {version} is available. To have Corvenda update with your system, add its "
     "repository — run in Terminal:\n\n{command}",
     "La version {version} est disponible. Pour que Corvenda se mette à jour avec le système, "
     "ajoutez son dépôt — exécutez dans le Terminal\u00A0:\n\n{command}",
     "Version {version} ist verfügbar. Damit Corvenda mit dem System aktualisiert wird, fügen "
     "Sie sein Repository hinzu – führen Sie im Terminal aus:\n\n{command}"},
    {"updates.copyCommand", "Скопировать команду", "Copy Command", "Copier la commande",
     "Befehl kopieren"},
    {"updates.copied", "Команда скопирована. Вставьте её в Терминал.",
     "The command is copied. Paste it into Terminal.",
     "La commande est copiée. Collez-la dans le Terminal.",
     "Der Befehl ist kopiert. Fügen Sie ihn im Terminal ein."},
    {"updates.ok", "ОК", "OK", "OK", "OK"},
});

const std::array<UiText, 5> CLI_TEXTS = std::to_array<UiText>({
    {"cli.usage", "Использование: {program} [параметр]", "Usage: {program} [option]",
     "Utilisation\u00A0: {program} [option]", "Aufruf: {program} [Option]"},
    {"cli.opens", "Без параметра открывает {name}, а если он уже открыт — выводит его окно вперёд.",
     "With no option, opens {name}, or brings its window to the front if it is already open.",
     "Sans option, ouvre {name}, ou affiche sa fenêtre au premier plan s’il est déjà ouvert.",
     "Ohne Option wird {name} geöffnet oder, falls es bereits läuft, sein Fenster in den "
     "Vordergrund geholt."},
    {"cli.options", "Параметры:", "Options:", "Options\u00A0:", "Optionen:"},
    {"cli.help", "Показать эту справку и выйти.", "Print this help and exit.",
     "Afficher cette aide et quitter.", "Diese Hilfe anzeigen und beenden."},
    {"cli.version", "Показать версию {name} и выйти.", "Print the version of {name} and exit.",
     "Afficher la version de {name} et quitter.", "Die Version von {name} anzeigen und beenden."},
});

namespace {

// English stands in for every language we have no texts for.
constexpr const std::string_view& FALLBACK_LANGUAGE = UI_LANGUAGES[1];

bool is_continuation_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x80 && b <= 0xBF;
}

const UiText* find_row(std::string_view key) {
  for (std::span<const UiText> table :
       {std::span<const UiText>(MENU_TEXTS), std::span<const UiText>(DIALOG_TEXTS),
        std::span<const UiText>(UPDATE_TEXTS), std::span<const UiText>(CLI_TEXTS)})
    for (const UiText& row : table)
      if (row.key == key) return &row;
  return nullptr;
}

}  // namespace

std::string_view detect_ui_language(const EnvReader& read_env) {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* raw = read_env(name);
    if (raw == nullptr) continue;
    const std::string_view value = raw;
    if (value.empty() || !halvane::is_valid_utf8(value)) continue;

    // The first usable variable decides alone, even when it names no language of ours
    // (LANGUAGE=pt_BR:ru means English, whatever LANG says). When the third byte continues a
    // character, two bytes would cut it: then there is no code.
    if (value.size() < 2 || (value.size() > 2 && is_continuation_byte(value[2])))
      return FALLBACK_LANGUAGE;
    char code[2] = {value[0], value[1]};
    for (char& c : code)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view language : UI_LANGUAGES)
      if (std::string_view(code, 2) == language) return language;
    return FALLBACK_LANGUAGE;
  }
  return FALLBACK_LANGUAGE;
}

std::string_view detect_ui_language() {
  return detect_ui_language([](const char* name) { return std::getenv(name); });
}

std::string_view ui_language() {
  // A function-local static is a once-cell: concurrent first callers wait for one decision.
  static const std::string_view UI_LANGUAGE = detect_ui_language();
  return UI_LANGUAGE;
}

std::string_view lookup_text(std::string_view key, std::string_view code) {
  const UiText* row = find_row(key);
  if (row == nullptr) return key;
  if (code == "ru") return row->ru;
  if (code == "fr") return row->fr;
  if (code == "de") return row->de;
  return row->en;
}

std::string_view tr(std::string_view key) { return lookup_text(key, ui_language()); }

}  // namespace corvenda
