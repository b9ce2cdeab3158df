<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pl" sourcelanguage="en">
<context>
    <name>gatewayservice</name>
    <message>
        <source>%1 wants a whole number from %2 to %3, not &apos;%4&apos;</source>
        <translation>%1 wymaga liczby całkowitej od %2 do %3, a nie „%4”</translation>
    </message>
    <message>
        <source>--listen: write an IPv6 address in brackets: [::1]:1502</source>
        <translation>--listen: adres IPv6 należy podać w nawiasach kwadratowych: [::1]:1502</translation>
    </message>
    <message>
        <source>--listen wants ADDRESS:PORT, not &apos;%1&apos;</source>
        <translation>--listen wymaga ADRES:PORT, a nie „%1”</translation>
    </message>
    <message>
        <source>--listen: the port is a whole number from 0 to 65535, not &apos;%1&apos;</source>
        <translation>--listen: port to liczba całkowita od 0 do 65535, a nie „%1”</translation>
    </message>
    <message>
        <source>%1 needs a value</source>
        <translation>%1 wymaga wartości</translation>
    </message>
    <message>
        <source>%1 takes no value</source>
        <translation>%1 nie przyjmuje wartości</translation>
    </message>
    <message>
        <source>--device needs a path</source>
        <translation>--device wymaga ścieżki</translation>
    </message>
    <message>
        <source>--parity is N, E or O, not &apos;%1&apos;</source>
        <translation>--parity to N, E lub O, a nie „%1”</translation>
    </message>
    <message>
        <source>--allow needs address ranges, e.g. 127.0.0.1/32</source>
        <translation>--allow wymaga zakresów adresów, np. 127.0.0.1/32</translation>
    </message>
    <message>
        <source>unknown option &apos;%1&apos;</source>
        <translation>nieznana opcja „%1”</translation>
    </message>
    <message>
        <source>Try &apos;modbuskrv-gateway --help&apos;.</source>
        <translation>Zobacz „modbuskrv-gateway --help”.</translation>
    </message>
    <message>
        <source>give either --com or --device, not both</source>
        <translation>podaj --com albo --device, nie oba naraz</translation>
    </message>
    <message>
        <source>give the serial line: --com N or --device PATH</source>
        <translation>podaj linię szeregową: --com N lub --device PATH</translation>
    </message>
    <message>
        <source>%1 at %2 %3</source>
        <extracomment>The line: &quot;COM 3 at 9600 8E1&quot; or &quot;/dev/ttyUSB0 at 9600 8E1&quot; (bits per second, then data bits, parity and stop bits).</extracomment>
        <translation>%1 przy %2 %3</translation>
    </message>
    <message>
        <source>line lost: %1</source>
        <translation>linia utracona: %1</translation>
    </message>
    <message>
        <source>line back: %1</source>
        <translation>linia wróciła: %1</translation>
    </message>
    <message>
        <source>client %1 in: %2</source>
        <translation>klient %1 połączony: %2</translation>
    </message>
    <message>
        <source>client %1 out: %2, %3</source>
        <translation>klient %1 rozłączony: %2, %3</translation>
    </message>
    <message>
        <source>client refused: %1, %2</source>
        <translation>klient odrzucony: %1, %2</translation>
    </message>
    <message>
        <source>error: %1</source>
        <translation>błąd: %1</translation>
    </message>
    <message>
        <source>event %1: %2</source>
        <translation>zdarzenie %1: %2</translation>
    </message>
    <message>
        <source>the Modbus component cannot be made: %1</source>
        <translation>nie można utworzyć komponentu Modbus: %1</translation>
    </message>
    <message>
        <source>the line cannot be opened: %1</source>
        <translation>nie można otworzyć linii: %1</translation>
    </message>
    <message>
        <source>cannot listen on %1: %2</source>
        <translation>nie można nasłuchiwać na %1: %2</translation>
    </message>
    <message numerus="yes">
        <source>started: listening on %1 for %2, %n clients at most</source>
        <translation>
            <numerusform>uruchomiono: nasłuch na %1 dla %2, najwyżej %n klient</numerusform>
            <numerusform>uruchomiono: nasłuch na %1 dla %2, najwyżej %n klientów</numerusform>
            <numerusform>uruchomiono: nasłuch na %1 dla %2, najwyżej %n klientów</numerusform>
        </translation>
    </message>
    <message>
        <source>, only from %1</source>
        <translation>, tylko z %1</translation>
    </message>
    <message>
        <source>, read-only</source>
        <translation>, tylko odczyt</translation>
    </message>
    <message>
        <source>waiting for signals: %1</source>
        <translation>czekanie na sygnały: %1</translation>
    </message>
    <message>
        <source>stopping on %1</source>
        <translation>zatrzymywanie po %1</translation>
    </message>
    <message>
        <source>stopping on an error</source>
        <translation>zatrzymywanie po błędzie</translation>
    </message>
    <message>
        <source>closing the line: %1</source>
        <translation>zamykanie linii: %1</translation>
    </message>
    <message>
        <source>stopped</source>
        <translation>zatrzymano</translation>
    </message>
    <message numerus="yes">
        <source>%n events were missed</source>
        <translation>
            <numerusform>pominięto %n zdarzenie</numerusform>
            <numerusform>pominięto %n zdarzenia</numerusform>
            <numerusform>pominięto %n zdarzeń</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n frames were missed</source>
        <translation>
            <numerusform>pominięto %n ramkę</numerusform>
            <numerusform>pominięto %n ramki</numerusform>
            <numerusform>pominięto %n ramek</numerusform>
        </translation>
    </message>
    <message>
        <source>frame: %1, %2: %3</source>
        <extracomment>A frame of the line&apos;s trace without bytes (one not answered, the link lost): who it was for, &quot;sent&quot; or &quot;received&quot;, and what happened, as the traffic window says.</extracomment>
        <translation>ramka: %1, %2: %3</translation>
    </message>
    <message>
        <source>frame: %1, %2 %3: %4</source>
        <extracomment>A frame of the line&apos;s trace: who it was for (&quot;gateway client 1 (127.0.0.1:40312)&quot;), &quot;sent&quot; or &quot;received&quot;, its bytes in hexadecimal and what it means, as the traffic window says (&quot;read holding registers 400 x17&quot;).</extracomment>
        <translation>ramka: %1, %2 %3: %4</translation>
    </message>
    <message>
        <source>slow unit: %1</source>
        <translation>wolne urządzenie: %1</translation>
    </message>
    <message>
        <source>--allow: &apos;%1&apos; is neither an address nor an address/prefix length, e.g. 10.1.0.0/16</source>
        <translation>--allow: „%1” nie jest ani adresem, ani adresem z długością prefiksu (adres/długość), np. 10.1.0.0/16</translation>
    </message>
    <message>
        <source>--allow: in &apos;%1&apos; the prefix length is a whole number from 0 to %2, without a leading zero</source>
        <translation>--allow: w „%1” długość prefiksu to liczba całkowita od 0 do %2, bez zera na początku</translation>
    </message>
    <message>
        <source>closed by the client</source>
        <translation>zamknięte przez klienta</translation>
    </message>
    <message>
        <source>the connection ended</source>
        <extracomment>The client&apos;s connection was reset or shut down both ways.</extracomment>
        <translation>połączenie zostało przerwane</translation>
    </message>
    <message>
        <source>keepalive time-out: nothing came back from the client for 30 s</source>
        <extracomment>TCP keepalive ended the connection: the client vanished (a cable pulled, a laptop asleep) and answered neither its probes nor its data for 30 s.</extracomment>
        <translation>przekroczony czas keepalive: od klienta nic nie wróciło przez 30 s</translation>
    </message>
    <message>
        <source>frame deadline: its request was not whole %1 ms after its first byte</source>
        <extracomment>The client began a request (a Modbus TCP frame) and did not send the rest of it in time; %1 is the time in ms.</extracomment>
        <translation>termin ramki: żądanie nie było całe %1 ms po swoim pierwszym bajcie</translation>
    </message>
    <message>
        <source>it sent what is not a Modbus TCP frame</source>
        <translation>wysłał coś, co nie jest ramką Modbus TCP</translation>
    </message>
    <message>
        <source>evicted: its place went to a newcomer</source>
        <extracomment>Every place was taken: this client, idle, gave its place to a new one.</extracomment>
        <translation>usunięty: jego miejsce dostał nowy klient</translation>
    </message>
    <message>
        <source>the gateway stopped</source>
        <translation>bramka została zatrzymana</translation>
    </message>
    <message>
        <source>not an allowed address (--allow)</source>
        <extracomment>Refused at once: the client&apos;s address is in none of the ranges of --allow.</extracomment>
        <translation>adres spoza dozwolonych (--allow)</translation>
    </message>
    <message>
        <source>every place is taken by a client with a request</source>
        <extracomment>Refused at once: every place is taken by a client with a request under way.</extracomment>
        <translation>wszystkie miejsca zajmują klienci z żądaniami</translation>
    </message>
    <message>
        <source>--device wants tcp://HOST:PORT for a device server (an IPv6 address in brackets, a port from 1 to 65535), not &apos;%1&apos;</source>
        <translation>--device dla serwera portów szeregowych to tcp://HOST:PORT (adres IPv6 w nawiasach kwadratowych, port od 1 do 65535), a nie „%1”</translation>
    </message>
    <message>
        <source>the port number N, as the window&apos;s &quot;COM&quot; box names it
(MODBUSSRV_COM&lt;N&gt;, ports.conf, else /dev/ttyS&lt;N-1&gt;)   e.g. --com 1</source>
        <translation>port o numerze N, tak jak nazywa go pole „COM” okna
(MODBUSSRV_COM&lt;N&gt;, ports.conf, inaczej /dev/ttyS&lt;N-1&gt;)   np. --com 1</translation>
    </message>
    <message>
        <source>the device itself                     e.g. --device /dev/ttyUSB0</source>
        <translation>samo urządzenie                       np. --device /dev/ttyUSB0</translation>
    </message>
    <message>
        <source>a serial device server that passes the raw RTU bytes of
its port over TCP (an IPv6 address in brackets); the line is timed
by --baud as on a serial device      e.g. --device tcp://10.1.1.20:4001</source>
        <translation>serwer portów szeregowych, który przekazuje surowe bajty RTU
swojego portu przez TCP (adres IPv6 w nawiasach kwadratowych); linię
taktuje --baud jak na urządzeniu szeregowym   np. --device tcp://10.1.1.20:4001</translation>
    </message>
    <message>
        <source>bits per second (default 9600)        e.g. --baud 19200</source>
        <translation>bity na sekundę (domyślnie 9600)      np. --baud 19200</translation>
    </message>
    <message>
        <source>none, even or odd (default E)         e.g. --parity N</source>
        <translation>brak, parzysta lub nieparzysta (domyślnie E)   np. --parity N</translation>
    </message>
    <message>
        <source>data bits, 5 to 8 (default 8)         e.g. --data 8</source>
        <translation>bity danych, od 5 do 8 (domyślnie 8)  np. --data 8</translation>
    </message>
    <message>
        <source>stop bits, 1 or 2 (default 1)         e.g. --stop 2</source>
        <translation>bity stopu, 1 lub 2 (domyślnie 1)     np. --stop 2</translation>
    </message>
    <message>
        <source>the slave&apos;s time to answer one attempt (default 1000)   e.g. --timeout 500</source>
        <translation>czas slave&apos;a na odpowiedź w jednej próbie (domyślnie 1000)   np. --timeout 500</translation>
    </message>
    <message>
        <source>further attempts after a time-out or a damaged reply (default 3)
                                      e.g. --retries 0</source>
        <translation>kolejne próby po przekroczeniu czasu lub uszkodzonej odpowiedzi (domyślnie 3)
                                      np. --retries 0</translation>
    </message>
    <message>
        <source>silence kept on the line before each request (default 20)
                                      e.g. --silent 5</source>
        <translation>cisza na linii przed każdym żądaniem (domyślnie 20)
                                      np. --silent 5</translation>
    </message>
    <message>
        <source>where to listen (default 127.0.0.1:1502); an IPv6 address in
brackets; 0.0.0.0 or [::] for every address; a port below 1024
needs CAP_NET_BIND_SERVICE      e.g. --listen [::1]:1502, --listen 0.0.0.0:502</source>
        <translation>gdzie nasłuchiwać (domyślnie 127.0.0.1:1502); adres IPv6 w
nawiasach kwadratowych; 0.0.0.0 lub [::] dla każdego adresu; port poniżej 1024
wymaga CAP_NET_BIND_SERVICE      np. --listen [::1]:1502, --listen 0.0.0.0:502</translation>
    </message>
    <message>
        <source>clients served at once, 1 to 32 (default 32); with every place taken
an idle client gives its place to a newcomer   e.g. --clients 4</source>
        <translation>klienci obsługiwani naraz, od 1 do 32 (domyślnie 32); gdy wszystkie miejsca
są zajęte, klient bezczynny ustępuje miejsca nowemu   np. --clients 4</translation>
    </message>
    <message>
        <source>only clients from these address ranges, comma-separated; others are
closed at once, with a log line       e.g. --allow 127.0.0.1/32,10.1.0.0/16,::1</source>
        <translation>tylko klienci z tych zakresów adresów, rozdzielonych przecinkami; inni są
od razu rozłączani, z wpisem w dzienniku   np. --allow 127.0.0.1/32,10.1.0.0/16,::1</translation>
    </message>
    <message>
        <source>every function but a read is answered with exception 0x01 (illegal
function) and nothing is sent on the line</source>
        <translation>każda funkcja poza odczytem dostaje wyjątek 0x01 (niedozwolona
funkcja) i nic nie jest wysyłane na linię</translation>
    </message>
    <message>
        <source>log every frame on the line</source>
        <translation>zapisuje w dzienniku każdą ramkę na linii</translation>
    </message>
    <message>
        <source>this text</source>
        <translation>ten tekst</translation>
    </message>
    <message>
        <source>the version</source>
        <translation>wersja programu</translation>
    </message>
    <message>
        <source>modbuskrv-gateway: a Modbus TCP-to-RTU gateway to a KRV station&apos;s controller on a serial line.

Usage: modbuskrv-gateway (--com N | --device PATH) [options]

Each Modbus TCP request becomes one RTU transaction on the line, with the unit
identifier as the slave address, and its reply goes back to the client.
</source>
        <extracomment>The head of --help. Option names, their values&apos; names (N, PATH, BPS, MS...), the environment variable and the exceptions&apos; codes stay as they are, in every part of it.</extracomment>
        <translation>modbuskrv-gateway: bramka Modbus TCP–RTU do sterownika stacji KRV na linii szeregowej.

Użycie: modbuskrv-gateway (--com N | --device PATH) [opcje]

Każde żądanie Modbus TCP staje się jedną transakcją RTU na linii, z identyfikatorem
jednostki jako adresem slave&apos;a, a jej odpowiedź wraca do klienta.
</translation>
    </message>
    <message>
        <source>The serial line (exactly one):</source>
        <translation>Linia szeregowa (dokładnie jedna):</translation>
    </message>
    <message>
        <source>The clients:</source>
        <translation>Klienci:</translation>
    </message>
    <message>
        <source>Other:</source>
        <translation>Inne:</translation>
    </message>
    <message>
        <source>While the serial device is missing or gone (a USB adapter unplugged, a device server
that refuses or drops the connection, or does not take it within --timeout), clients get
exception 0x0A (gateway path unavailable) at once, and the device is opened again by
itself, every 0.5 s at first, then less often, up to every 5 s. A slave that does not
answer gives exception 0x0B (gateway target device failed to respond).

A client&apos;s request must be whole 2 s after its first byte, else the client is closed;
a client with a request begun and not whole counts as idle, and gives its place first.
A request that does not fit its function&apos;s layout in the Modbus standard (a read of 0
or of 126 registers) is answered with exception 0x03 (illegal data value) at once, and
nothing is sent on the line. A client that vanished is closed after 30 s of silence.

Log: one line an event on standard error, with a time stamp; under systemd (JOURNAL_STREAM
set) without one and with a syslog priority instead. SIGTERM or SIGINT ends it cleanly.

Exit status: 0 after SIGTERM or SIGINT, 1 when the port or the device cannot be opened
(a device missing at start is waited for), 2 for a bad command line.

Example: modbuskrv-gateway --device /dev/ttyUSB0 --listen 0.0.0.0:502 --allow 10.1.0.0/16 --read-only
</source>
        <extracomment>The tail of --help, after the options.</extracomment>
        <translation>Gdy urządzenia szeregowego brak lub zniknęło (odłączony adapter USB, serwer portów, który
odrzuca lub zrywa połączenie albo nie przyjmuje go w czasie --timeout), klienci od razu
dostają wyjątek 0x0A (ścieżka bramki niedostępna), a urządzenie jest otwierane ponownie
samo, najpierw co 0,5 s, potem rzadziej, aż do co 5 s. Slave, który nie odpowiada,
daje wyjątek 0x0B (urządzenie docelowe bramki nie odpowiedziało).

Żądanie klienta musi być całe 2 s po swoim pierwszym bajcie, inaczej klient jest rozłączany;
klient z żądaniem rozpoczętym, a niecałym, liczy się jako bezczynny i pierwszy ustępuje miejsca.
Żądanie, które nie pasuje do układu swojej funkcji w standardzie Modbus (odczyt 0 lub
126 rejestrów), dostaje od razu wyjątek 0x03 (niedozwolona wartość danych) i nic nie jest
wysyłane na linię. Klient, który zniknął, jest rozłączany po 30 s ciszy.

Dziennik: jeden wiersz na zdarzenie na standardowym wyjściu błędów, ze znacznikiem czasu; pod systemd
(ustawione JOURNAL_STREAM) bez niego, za to z priorytetem syslog. SIGTERM lub SIGINT kończy pracę czysto.

Kod wyjścia: 0 po SIGTERM lub SIGINT, 1 gdy nie da się otworzyć portu lub urządzenia
(na urządzenie nieobecne przy starcie program czeka), 2 przy błędnym wierszu poleceń.

Przykład: modbuskrv-gateway --device /dev/ttyUSB0 --listen 0.0.0.0:502 --allow 10.1.0.0/16 --read-only
</translation>
    </message>
    <message>
        <source>log the line&apos;s counters per origin every MINUTES (default 60; 0 never),
and on SIGUSR1                        e.g. --stats 10</source>
        <translation>co MINUTES minut zapisuje w dzienniku liczniki linii dla każdego źródła
(domyślnie 60; 0 nigdy) i po SIGUSR1   np. --stats 10</translation>
    </message>
    <message>
        <source>statistics since %1: %2</source>
        <extracomment>The counters of one origin since the last statistics: %1 the time they count from, %2 the origin and its counters, as the traffic window names them.</extracomment>
        <translation>statystyka od %1: %2</translation>
    </message>
    <message>
        <source>statistics since %1: no traffic</source>
        <translation>statystyka od %1: brak ruchu</translation>
    </message>
</context>
</TS>
