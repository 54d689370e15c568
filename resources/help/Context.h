/* Help context numbers of the program's commands and windows. */
#define IDH_UEBERSICHT 2
#define IDH_INFO 26
#define IDH_NEUER_SCHLUESSEL 231
#define IDH_LADEN 233
#define IDH_SPEICHERN 235
#define IDH_SPEICHERMEDIUM 241
#define IDH_ERWEITERT 242
#define IDH_ZUFALL 243
#define IDH_KOMPATIBEL 244
#define IDH_VERSCHLUESSELN 251
#define IDH_ENTSCHLUESSELN 252
