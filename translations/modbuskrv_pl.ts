<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pl" sourcelanguage="en">
<context>
    <name>CommandLine</name>
    <message>
        <source>The service tool for the controller of a septage receiving station (KRV).</source>
        <translation>Narzędzie serwisowe sterownika stacji zlewnej ścieków (KRV).</translation>
    </message>
    <message>
        <source>Shows this help and ends.</source>
        <translation>Pokazuje tę pomoc i kończy.</translation>
    </message>
    <message>
        <source>Shows the version and ends.</source>
        <translation>Pokazuje wersję i kończy.</translation>
    </message>
    <message>
        <source>Records the station&apos;s values into FILE (CSV), a row each complete polling cycle from the first on; an existing file is appended to.</source>
        <translation>Zapisuje wartości stacji do PLIKU (CSV), wiersz za każdy pełny cykl odpytywania, od pierwszego; istniejący plik jest uzupełniany.</translation>
    </message>
    <message>
        <source>FILE</source>
        <translation>PLIK</translation>
    </message>
    <message>
        <source>Try &apos;modbuskrv --help&apos;.</source>
        <translation>Zobacz &apos;modbuskrv --help&apos;.</translation>
    </message>
    <message>
        <source>Unexpected argument &apos;%1&apos;.</source>
        <translation>Nieoczekiwany argument &apos;%1&apos;.</translation>
    </message>
    <message>
        <source>Give --record once.</source>
        <translation>Podaj --record tylko raz.</translation>
    </message>
    <message>
        <source>--record needs a file name.</source>
        <translation>--record wymaga nazwy pliku.</translation>
    </message>
    <message>
        <source>The &quot;COM&quot; box&apos;s port number N names the device in MODBUSSRV_COM&lt;N&gt;, else in
a line COM&lt;N&gt;=... of ~/.config/modbussrv/ports.conf or /etc/modbussrv/ports.conf,
else /dev/ttyS&lt;N-1&gt;. A serial device server that passes RTU over TCP is named
tcp://HOST:PORT (an IPv6 address in brackets), for example
MODBUSSRV_COM5=tcp://10.1.1.20:4001.</source>
        <translation>Numer portu N w polu „COM” wskazuje urządzenie z MODBUSSRV_COM&lt;N&gt;, a bez niej
z wiersza COM&lt;N&gt;=... pliku ~/.config/modbussrv/ports.conf lub /etc/modbussrv/ports.conf,
a w ostatniej kolejności /dev/ttyS&lt;N-1&gt;. Serwer portu szeregowego, który przekazuje
RTU przez TCP, podaje się jako tcp://HOST:PORT (adres IPv6 w nawiasach kwadratowych),
na przykład MODBUSSRV_COM5=tcp://10.1.1.20:4001.</translation>
    </message>
</context>
<context>
    <name>CounterTexts</name>
    <message>
        <source>other: %1</source>
        <extracomment>Exception replies whose code has no name of its own.</extracomment>
        <translation>inne: %1</translation>
    </message>
    <message>
        <source>%1: %2 requests, %3 answers, %4 time-outs, %5 CRC errors, %6 wrong shapes, %7 exceptions, %8 late dropped, %9 repeats and echoes dropped, %10 others dropped</source>
        <extracomment>The counters of one origin in the service&apos;s log: requests, answers, time-outs, CRC errors, replies of the wrong shape, exception replies (with their codes), late answers dropped, repeated answers and echoes dropped, other frames dropped.</extracomment>
        <translation>%1: zapytań %2, odpowiedzi %3, przekroczeń czasu %4, błędów CRC %5, złych kształtów %6, wyjątków %7, spóźnionych odrzuconych %8, powtórzeń i ech odrzuconych %9, innych odrzuconych %10</translation>
    </message>
    <message>
        <source>, answer time %1 ms (least / median / most)</source>
        <extracomment>Answer times: the least, the median and the most, in milliseconds.</extracomment>
        <translation>, czas odpowiedzi %1 ms (najkrótszy / mediana / najdłuższy)</translation>
    </message>
</context>
<context>
    <name>FrameMeaning</name>
    <message>
        <source>function 0x%1</source>
        <translation>funkcja 0x%1</translation>
    </message>
    <message>
        <source>no function code</source>
        <translation>brak kodu funkcji</translation>
    </message>
    <message>
        <source>read coils %1 x%2</source>
        <translation>odczyt cewek %1 x%2</translation>
    </message>
    <message>
        <source>read discrete inputs %1 x%2</source>
        <translation>odczyt wejść dyskretnych %1 x%2</translation>
    </message>
    <message>
        <source>read holding registers %1 x%2</source>
        <translation>odczyt rejestrów pamiętających %1 x%2</translation>
    </message>
    <message>
        <source>read input registers %1 x%2</source>
        <translation>odczyt rejestrów wejściowych %1 x%2</translation>
    </message>
    <message>
        <source>on</source>
        <translation>wł.</translation>
    </message>
    <message>
        <source>off</source>
        <translation>wył.</translation>
    </message>
    <message>
        <source>write coil %1 = %2</source>
        <translation>zapis cewki %1 = %2</translation>
    </message>
    <message>
        <source>write register %1 = %2</source>
        <translation>zapis rejestru %1 = %2</translation>
    </message>
    <message>
        <source>write coils %1 x%2</source>
        <translation>zapis cewek %1 x%2</translation>
    </message>
    <message>
        <source>write registers %1 x%2</source>
        <translation>zapis rejestrów %1 x%2</translation>
    </message>
    <message>
        <source>read registers %1 x%2, write %3 x%4</source>
        <translation>odczyt rejestrów %1 x%2, zapis %3 x%4</translation>
    </message>
    <message>
        <source>exception %1: %2</source>
        <translation>wyjątek %1: %2</translation>
    </message>
    <message numerus="yes">
        <source>%n values</source>
        <translation>
            <numerusform>%n wartość</numerusform>
            <numerusform>%n wartości</numerusform>
            <numerusform>%n wartości</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 bytes of bits</source>
        <translation>%1 bajtów bitów</translation>
    </message>
    <message>
        <source>coil %1 written</source>
        <translation>cewka %1 zapisana</translation>
    </message>
    <message>
        <source>register %1 written</source>
        <translation>rejestr %1 zapisany</translation>
    </message>
    <message>
        <source>coils %1 x%2 written</source>
        <translation>cewki %1 x%2 zapisane</translation>
    </message>
    <message>
        <source>registers %1 x%2 written</source>
        <translation>rejestry %1 x%2 zapisane</translation>
    </message>
    <message>
        <source>dropped: other unit</source>
        <translation>odrzucona: inne urządzenie</translation>
    </message>
    <message>
        <source>dropped: wrong transaction</source>
        <translation>odrzucona: inna transakcja</translation>
    </message>
    <message>
        <source>dropped: late reply</source>
        <translation>odrzucona: spóźniona odpowiedź</translation>
    </message>
    <message>
        <source>CRC error</source>
        <translation>błąd CRC</translation>
    </message>
    <message>
        <source>wrong shape</source>
        <translation>zły kształt ramki</translation>
    </message>
    <message>
        <source>link lost</source>
        <translation>utrata połączenia</translation>
    </message>
    <message>
        <source>outcome %1</source>
        <translation>wynik %1</translation>
    </message>
    <message>
        <source>sent</source>
        <translation>wysłana</translation>
    </message>
    <message>
        <source>received</source>
        <translation>odebrana</translation>
    </message>
    <message>
        <source>program</source>
        <translation>program</translation>
    </message>
    <message>
        <source>gateway client %1</source>
        <translation>klient bramki %1</translation>
    </message>
    <message>
        <source>gateway client %1 (%2)</source>
        <translation>klient bramki %1 (%2)</translation>
    </message>
    <message>
        <source>illegal function</source>
        <translation>niedozwolona funkcja</translation>
    </message>
    <message>
        <source>illegal data address</source>
        <translation>niedozwolony adres danych</translation>
    </message>
    <message>
        <source>illegal data value</source>
        <translation>niedozwolona wartość danych</translation>
    </message>
    <message>
        <source>server device failure</source>
        <translation>awaria urządzenia</translation>
    </message>
    <message>
        <source>acknowledge</source>
        <translation>potwierdzenie</translation>
    </message>
    <message>
        <source>server device busy</source>
        <translation>urządzenie zajęte</translation>
    </message>
    <message>
        <source>negative acknowledge</source>
        <translation>potwierdzenie negatywne</translation>
    </message>
    <message>
        <source>memory parity error</source>
        <translation>błąd parzystości pamięci</translation>
    </message>
    <message>
        <source>gateway path unavailable</source>
        <translation>ścieżka bramki niedostępna</translation>
    </message>
    <message>
        <source>gateway target device failed to respond</source>
        <translation>urządzenie za bramką nie odpowiada</translation>
    </message>
    <message>
        <source>unknown code</source>
        <translation>nieznany kod</translation>
    </message>
    <message numerus="yes">
        <source>%n frames missed</source>
        <translation>
            <numerusform>%n ramka pominięta</numerusform>
            <numerusform>%n ramki pominięte</numerusform>
            <numerusform>%n ramek pominiętych</numerusform>
        </translation>
    </message>
    <message>
        <source>dropped: repeated reply</source>
        <translation>odrzucona: powtórzona odpowiedź</translation>
    </message>
    <message>
        <source>dropped: own request heard back</source>
        <translation>odrzucona: własne zapytanie usłyszane z powrotem</translation>
    </message>
    <message>
        <source>dropped: another master&apos;s frame</source>
        <translation>odrzucona: ramka innego mastera</translation>
    </message>
    <message>
        <source>dropped: noise</source>
        <translation>odrzucone: zakłócenia</translation>
    </message>
    <message>
        <source>registers</source>
        <translation>rejestry</translation>
    </message>
    <message>
        <source>no answer within %1 ms</source>
        <translation>brak odpowiedzi w ciągu %1 ms</translation>
    </message>
    <message>
        <source>time-out</source>
        <translation>przekroczony czas</translation>
    </message>
    <message>
        <source>all</source>
        <translation>wszystkie</translation>
    </message>
    <message>
        <source>earlier clients</source>
        <translation>wcześniejsi klienci</translation>
    </message>
    <message>
        <source>program tool %1</source>
        <translation>narzędzie programu %1</translation>
    </message>
</context>
<context>
    <name>RowTexts</name>
    <message>
        <source>unit %1 is not 1 to 255</source>
        <translation>jednostka %1 nie mieści się w zakresie 1–255</translation>
    </message>
    <message>
        <source>function %1 is not 1 to 4</source>
        <translation>funkcja %1 nie mieści się w zakresie 1–4</translation>
    </message>
    <message>
        <source>count %1 is not 1 to %2</source>
        <translation>liczba %1 nie mieści się w zakresie 1–%2</translation>
    </message>
    <message>
        <source>addresses %1 to %2 are past 65535</source>
        <translation>adresy od %1 do %2 wychodzą poza 65535</translation>
    </message>
    <message>
        <source>count %1 is not a multiple of the %2 registers a value takes</source>
        <translation>liczba %1 nie jest wielokrotnością %2 rejestrów jednej wartości</translation>
    </message>
    <message>
        <source>interval %1 ms is not 0 to %2</source>
        <translation>interwał %1 ms nie mieści się w zakresie 0–%2</translation>
    </message>
    <message>
        <source>coils</source>
        <translation>cewki</translation>
    </message>
    <message>
        <source>discrete inputs</source>
        <translation>wejścia dyskretne</translation>
    </message>
    <message>
        <source>holding registers</source>
        <translation>rejestry pamiętające</translation>
    </message>
    <message>
        <source>input registers</source>
        <translation>rejestry wejściowe</translation>
    </message>
    <message>
        <source>line %1: %2</source>
        <translation>wiersz %1: %2</translation>
    </message>
    <message>
        <source>%1 fields, not 7</source>
        <translation>%1 pól zamiast 7</translation>
    </message>
    <message>
        <source>unit &apos;%1&apos; is not 1 to 255</source>
        <translation>jednostka „%1” nie mieści się w zakresie 1–255</translation>
    </message>
    <message>
        <source>function &apos;%1&apos; is not 1 to 4</source>
        <translation>funkcja „%1” nie mieści się w zakresie 1–4</translation>
    </message>
    <message>
        <source>address &apos;%1&apos; is not 0 to 65535</source>
        <translation>adres „%1” nie mieści się w zakresie 0–65535</translation>
    </message>
    <message>
        <source>count &apos;%1&apos; is not a number of items</source>
        <translation>liczba „%1” nie jest liczbą elementów</translation>
    </message>
    <message>
        <source>unknown format &apos;%1&apos;</source>
        <translation>nieznany format „%1”</translation>
    </message>
    <message>
        <source>unknown order &apos;%1&apos;</source>
        <translation>nieznana kolejność „%1”</translation>
    </message>
    <message>
        <source>interval &apos;%1&apos; is neither &apos;once&apos; nor milliseconds</source>
        <translation>interwał „%1” nie jest ani „once”, ani liczbą milisekund</translation>
    </message>
</context>
<context>
    <name>SaveText</name>
    <message>
        <source>Text files (*.txt);;All files (*)</source>
        <translation>Pliki tekstowe (*.txt);;Wszystkie pliki (*)</translation>
    </message>
    <message>
        <source>Could not save %1: %2</source>
        <translation>Nie można zapisać %1: %2</translation>
    </message>
    <message>
        <source>PNG images (*.png);;All files (*)</source>
        <translation>Obrazy PNG (*.png);;Wszystkie pliki (*)</translation>
    </message>
</context>
<context>
    <name>StationRecord</name>
    <message>
        <source>Time</source>
        <translation>Znacznik czasu</translation>
    </message>
    <message>
        <source>no free name beside it</source>
        <translation>brak wolnej nazwy obok niego</translation>
    </message>
    <message>
        <source>Could not record to %1: %2</source>
        <translation>Nie można zapisywać do %1: %2</translation>
    </message>
    <message>
        <source>%1 holds other columns; recording to %2</source>
        <translation>%1 ma inne kolumny; zapis do %2</translation>
    </message>
    <message>
        <source>the file was removed</source>
        <translation>plik został usunięty</translation>
    </message>
    <message>
        <source>Recording to %1 stopped: %2</source>
        <translation>Zapis do %1 zatrzymany: %2</translation>
    </message>
    <message>
        <source>the disk does not keep up</source>
        <translation>dysk nie nadąża z zapisem</translation>
    </message>
</context>
<context>
    <name>ValueFormat</name>
    <message>
        <source>value %1 does not fit %2</source>
        <translation>wartość %1 nie mieści się w formacie %2</translation>
    </message>
    <message>
        <source>not a number</source>
        <translation>to nie jest liczba</translation>
    </message>
    <message>
        <source>not a hexadecimal number</source>
        <translation>to nie jest liczba szesnastkowa</translation>
    </message>
    <message>
        <source>not a binary number</source>
        <translation>to nie jest liczba dwójkowa</translation>
    </message>
    <message>
        <source>text longer than %1 characters</source>
        <translation>tekst dłuższy niż %1 znaków</translation>
    </message>
    <message>
        <source>character %1 is not Latin-1</source>
        <translation>znak %1 nie należy do Latin-1</translation>
    </message>
    <message>
        <source>no value</source>
        <translation>brak wartości</translation>
    </message>
    <message>
        <source>unsigned 16-bit</source>
        <translation>16-bitowa bez znaku</translation>
    </message>
    <message>
        <source>signed 16-bit</source>
        <translation>16-bitowa ze znakiem</translation>
    </message>
    <message>
        <source>hexadecimal 16-bit</source>
        <translation>16-bitowa szesnastkowo</translation>
    </message>
    <message>
        <source>binary 16-bit</source>
        <translation>16-bitowa dwójkowo</translation>
    </message>
    <message>
        <source>integer 32-bit</source>
        <translation>całkowita 32-bitowa</translation>
    </message>
    <message>
        <source>unsigned 32-bit</source>
        <translation>32-bitowa bez znaku</translation>
    </message>
    <message>
        <source>float 32-bit</source>
        <translation>zmiennoprzecinkowa 32-bitowa</translation>
    </message>
    <message>
        <source>integer 64-bit</source>
        <translation>całkowita 64-bitowa</translation>
    </message>
    <message>
        <source>double 64-bit</source>
        <translation>zmiennoprzecinkowa 64-bitowa</translation>
    </message>
    <message>
        <source>text</source>
        <translation>tekst</translation>
    </message>
</context>
<context>
    <name>app::StatusLogMenu</name>
    <message>
        <source>Traffic…</source>
        <translation>Ruch na linii…</translation>
    </message>
    <message>
        <source>Save log as…</source>
        <translation>Zapisz dziennik jako…</translation>
    </message>
    <message>
        <source>Save the status log</source>
        <translation>Zapisz dziennik</translation>
    </message>
    <message>
        <source>Trend…</source>
        <translation>Wykres trendu…</translation>
    </message>
    <message>
        <source>Stop recording to %1</source>
        <translation>Zatrzymaj zapis do %1</translation>
    </message>
    <message>
        <source>Record to file…</source>
        <translation>Zapis do pliku…</translation>
    </message>
    <message>
        <source>Record the station&apos;s values to</source>
        <translation>Zapis wartości stacji do</translation>
    </message>
    <message>
        <source>CSV files (*.csv);;All files (*)</source>
        <translation>Pliki CSV (*.csv);;Wszystkie pliki (*)</translation>
    </message>
    <message>
        <source>Registers…</source>
        <translation>Rejestry…</translation>
    </message>
</context>
<context>
    <name>app::TrafficWindow</name>
    <message>
        <source>Direction</source>
        <translation>Kierunek</translation>
    </message>
    <message>
        <source>Origin</source>
        <translation>Źródło</translation>
    </message>
    <message>
        <source>Bytes</source>
        <translation>Bajty</translation>
    </message>
    <message>
        <source>Meaning</source>
        <translation>Znaczenie</translation>
    </message>
    <message>
        <source>Traffic</source>
        <translation>Ruch na linii</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Wstrzymaj</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Wyczyść</translation>
    </message>
    <message>
        <source>Save as…</source>
        <translation>Zapisz jako…</translation>
    </message>
    <message>
        <source>All frames</source>
        <translation>Wszystkie ramki</translation>
    </message>
    <message>
        <source>Errors only</source>
        <translation>Tylko błędy</translation>
    </message>
    <message>
        <source>Program only</source>
        <translation>Tylko program</translation>
    </message>
    <message>
        <source>Gateway only</source>
        <translation>Tylko bramka</translation>
    </message>
    <message>
        <source>The component gives no trace: %1</source>
        <translation>Komponent nie podaje zapisu ruchu: %1</translation>
    </message>
    <message>
        <source>Save the traffic</source>
        <translation>Zapisz ruch na linii</translation>
    </message>
    <message>
        <source>Registers only</source>
        <translation>Tylko rejestry</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Czas</translation>
    </message>
    <message>
        <source>Requests</source>
        <translation>Zapytania</translation>
    </message>
    <message>
        <source>Answers</source>
        <translation>Odpowiedzi</translation>
    </message>
    <message>
        <source>Time-outs</source>
        <translation>Przekroczenia czasu</translation>
    </message>
    <message>
        <source>CRC errors</source>
        <translation>Błędy CRC</translation>
    </message>
    <message>
        <source>Wrong shapes</source>
        <translation>Złe kształty</translation>
    </message>
    <message>
        <source>Exceptions</source>
        <translation>Wyjątki</translation>
    </message>
    <message>
        <source>Late dropped</source>
        <translation>Spóźnione odrzucone</translation>
    </message>
    <message>
        <source>Repeats, echoes</source>
        <translation>Powtórzenia, echa</translation>
    </message>
    <message>
        <source>Others</source>
        <translation>Inne</translation>
    </message>
    <message>
        <source>Answer ms (least/median/most)</source>
        <translation>Odpowiedź ms (min./mediana/maks.)</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Zeruj</translation>
    </message>
    <message>
        <source>The component keeps no counters: %1</source>
        <translation>Komponent nie prowadzi liczników: %1</translation>
    </message>
    <message>
        <source>counted since %1</source>
        <translation>liczone od %1</translation>
    </message>
    <message numerus="yes">
        <source>last complete polling cycle %1, %n s ago</source>
        <translation>
            <numerusform>ostatni pełny cykl odpytywania %1, %n s temu</numerusform>
            <numerusform>ostatni pełny cykl odpytywania %1, %n s temu</numerusform>
            <numerusform>ostatni pełny cykl odpytywania %1, %n s temu</numerusform>
        </translation>
    </message>
    <message>
        <source>no complete polling cycle yet</source>
        <translation>jeszcze żaden cykl odpytywania nie zakończył się</translation>
    </message>
</context>
<context>
    <name>app::TrendWindow</name>
    <message>
        <source>Trend</source>
        <translation>Wykres trendu</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Wstrzymaj</translation>
    </message>
    <message>
        <source>Export PNG…</source>
        <translation>Eksportuj PNG…</translation>
    </message>
    <message>
        <source>Export the trend as PNG</source>
        <translation>Eksport wykresu trendu do PNG</translation>
    </message>
    <message>
        <source>Trend, %1</source>
        <translation>Wykres trendu, %1</translation>
    </message>
</context>
<context>
    <name>explorer::Dialogs</name>
    <message>
        <source>Write</source>
        <translation>Zapis</translation>
    </message>
</context>
<context>
    <name>explorer::ExplorerWindow</name>
    <message>
        <source>once</source>
        <translation>raz</translation>
    </message>
    <message>
        <source>Registers</source>
        <translation>Rejestry</translation>
    </message>
    <message>
        <source>Add row</source>
        <translation>Dodaj wiersz</translation>
    </message>
    <message>
        <source>Remove row</source>
        <translation>Usuń wiersz</translation>
    </message>
    <message>
        <source>Read</source>
        <translation>Odczytaj</translation>
    </message>
    <message>
        <source>Write…</source>
        <translation>Zapisz…</translation>
    </message>
    <message>
        <source>Scan bus…</source>
        <translation>Skanuj magistralę…</translation>
    </message>
    <message>
        <source>Save rows…</source>
        <translation>Zapisz wiersze…</translation>
    </message>
    <message>
        <source>Load rows…</source>
        <translation>Wczytaj wiersze…</translation>
    </message>
    <message>
        <source>Export CSV…</source>
        <translation>Eksportuj CSV…</translation>
    </message>
    <message>
        <source>1-based addresses (4xxxx/3xxxx)</source>
        <translation>Adresy od 1 (4xxxx/3xxxx)</translation>
    </message>
    <message>
        <source>Allow writes</source>
        <translation>Zezwól na zapis</translation>
    </message>
    <message>
        <source> ms</source>
        <translation> ms</translation>
    </message>
    <message>
        <source>Time-out </source>
        <translation>Limit czasu </translation>
    </message>
    <message>
        <source>Attempts </source>
        <translation>Próby </translation>
    </message>
    <message>
        <source>Unit</source>
        <translation>Jednostka</translation>
    </message>
    <message>
        <source>Function</source>
        <translation>Funkcja</translation>
    </message>
    <message>
        <source>First address</source>
        <translation>Pierwszy adres</translation>
    </message>
    <message>
        <source>Count</source>
        <translation>Liczba</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>Order</source>
        <translation>Kolejność</translation>
    </message>
    <message>
        <source>Interval (ms)</source>
        <translation>Interwał (ms)</translation>
    </message>
    <message>
        <source>Last good read</source>
        <translation>Ostatni udany odczyt</translation>
    </message>
    <message>
        <source>Last error</source>
        <translation>Ostatni błąd</translation>
    </message>
    <message>
        <source>Row</source>
        <translation>Wiersz</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>Adres</translation>
    </message>
    <message>
        <source>Value</source>
        <translation>Wartość</translation>
    </message>
    <message>
        <source>Save the explorer&apos;s rows</source>
        <translation>Zapisz wiersze przeglądarki rejestrów</translation>
    </message>
    <message>
        <source>Register rows (*.txt);;All files (*)</source>
        <translation>Wiersze rejestrów (*.txt);;Wszystkie pliki (*)</translation>
    </message>
    <message>
        <source>Load the explorer&apos;s rows</source>
        <translation>Wczytaj wiersze przeglądarki rejestrów</translation>
    </message>
    <message>
        <source>Export the values</source>
        <translation>Eksportuj wartości</translation>
    </message>
    <message>
        <source>CSV files (*.csv);;All files (*)</source>
        <translation>Pliki CSV (*.csv);;Wszystkie pliki (*)</translation>
    </message>
    <message>
        <source>&quot;once&quot;, or every so many milliseconds</source>
        <translation>„once” (raz) albo co tyle milisekund</translation>
    </message>
    <message>
        <source>Polls every %1 ms: the least this line carries beside the station</source>
        <translation>Odpytuje co %1 ms: najczęściej, jak linia pozwala obok stacji</translation>
    </message>
    <message>
        <source>No link is open: press &quot;Start&quot; or &quot;TCP Server&quot; in the main window. Nothing was sent.</source>
        <translation>Żadne łącze nie jest otwarte: naciśnij „Start” lub „TCP Server” w oknie głównym. Nic nie wysłano.</translation>
    </message>
    <message>
        <source>Written: unit %1, address %2.</source>
        <translation>Zapisano: jednostka %1, adres %2.</translation>
    </message>
    <message>
        <source>Not written: %1</source>
        <translation>Nie zapisano: %1</translation>
    </message>
    <message>
        <source>writes are off; tick &quot;Allow writes&quot; first</source>
        <translation>zapis jest wyłączony; najpierw zaznacz „Zezwól na zapis”</translation>
    </message>
    <message>
        <source>%1 are read only</source>
        <translation>%1 są tylko do odczytu</translation>
    </message>
    <message>
        <source>no such value</source>
        <translation>nie ma takiej wartości</translation>
    </message>
    <message>
        <source>no value</source>
        <translation>brak wartości</translation>
    </message>
    <message>
        <source>%1 coils do not fit past address %2</source>
        <translation>%1 cewek nie mieści się za adresem %2</translation>
    </message>
    <message>
        <source>value %1 is not a coil&apos;s 0 or 1</source>
        <translation>wartość %1 nie jest 0 ani 1 cewki</translation>
    </message>
    <message>
        <source>Write %1 (%2) to unit %3, address %4?</source>
        <translation>Zapisać %1 (%2) w jednostce %3, pod adresem %4?</translation>
    </message>
    <message>
        <source>cancelled</source>
        <translation>anulowano</translation>
    </message>
    <message>
        <source>Writing…</source>
        <translation>Zapisywanie…</translation>
    </message>
    <message>
        <source>Select a value in the grid first.</source>
        <translation>Najpierw wybierz wartość w tabeli.</translation>
    </message>
    <message>
        <source>Value for unit %1, address %2 (%3):</source>
        <translation>Wartość dla jednostki %1, adres %2 (%3):</translation>
    </message>
    <message>
        <source>The rows were not saved: %1</source>
        <translation>Nie zapisano wierszy: %1</translation>
    </message>
    <message>
        <source>Rows saved to %1.</source>
        <translation>Wiersze zapisano w %1.</translation>
    </message>
    <message>
        <source>The rows were not loaded: %1</source>
        <translation>Nie wczytano wierszy: %1</translation>
    </message>
    <message>
        <source>The rows were not loaded: %1 is not a rows&apos; file</source>
        <translation>Nie wczytano wierszy: %1 nie jest plikiem wierszy</translation>
    </message>
    <message numerus="yes">
        <source>%n row(s) loaded from %1.</source>
        <translation>
            <numerusform>Wczytano %n wiersz z %1.</numerusform>
            <numerusform>Wczytano %n wiersze z %1.</numerusform>
            <numerusform>Wczytano %n wierszy z %1.</numerusform>
        </translation>
    </message>
    <message>
        <source>The values were not exported: %1</source>
        <translation>Nie wyeksportowano wartości: %1</translation>
    </message>
    <message>
        <source>Values exported to %1.</source>
        <translation>Wartości wyeksportowano do %1.</translation>
    </message>
</context>
<context>
    <name>explorer::ScanDialog</name>
    <message>
        <source>Scan the bus</source>
        <translation>Skanowanie magistrali</translation>
    </message>
    <message>
        <source> ms</source>
        <translation> ms</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation>Skanuj</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Zatrzymaj</translation>
    </message>
    <message>
        <source>Unit</source>
        <translation>Jednostka</translation>
    </message>
    <message>
        <source>Answer</source>
        <translation>Odpowiedź</translation>
    </message>
    <message>
        <source>Answer time (ms)</source>
        <translation>Czas odpowiedzi (ms)</translation>
    </message>
    <message>
        <source>to</source>
        <translation>do</translation>
    </message>
    <message>
        <source>Units</source>
        <translation>Jednostki</translation>
    </message>
    <message>
        <source>Function</source>
        <translation>Funkcja</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>Adres</translation>
    </message>
    <message>
        <source>Time-out</source>
        <translation>Limit czasu</translation>
    </message>
    <message>
        <source>The first unit is past the last.</source>
        <translation>Pierwsza jednostka jest za ostatnią.</translation>
    </message>
    <message>
        <source>Scanning…</source>
        <translation>Skanowanie…</translation>
    </message>
    <message numerus="yes">
        <source>Stopped after %n unit(s): %1 found.</source>
        <translation>
            <numerusform>Zatrzymano po %n jednostce: znaleziono %1.</numerusform>
            <numerusform>Zatrzymano po %n jednostkach: znaleziono %1.</numerusform>
            <numerusform>Zatrzymano po %n jednostkach: znaleziono %1.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Finished: %n unit(s) found in %1 s.</source>
        <translation>
            <numerusform>Zakończono: znaleziono %n jednostkę w %1 s.</numerusform>
            <numerusform>Zakończono: znaleziono %n jednostki w %1 s.</numerusform>
            <numerusform>Zakończono: znaleziono %n jednostek w %1 s.</numerusform>
        </translation>
    </message>
    <message>
        <source>Stopped at unit %1: %2</source>
        <translation>Zatrzymano na jednostce %1: %2</translation>
    </message>
    <message>
        <source>answered</source>
        <translation>odpowiada</translation>
    </message>
    <message>
        <source>exception %1: %2</source>
        <translation>wyjątek %1: %2</translation>
    </message>
</context>
<context>
    <name>explorer::Worker</name>
    <message>
        <source>The answer holds %1 values, not the %2 asked for</source>
        <translation>Odpowiedź zawiera %1 wartości zamiast żądanych %2</translation>
    </message>
</context>
</TS>
